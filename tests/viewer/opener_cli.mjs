// Drives the opener for the C++ tests, through files in a folder:
//   keygen DIR  writes DIR/viewer.json (the viewer's key, and its point in hex)
//   open DIR    reads DIR/sealed.json, opens every item, writes DIR/opened.json with what it
//               opened and with envelopes sealed for the computer; exits 1 on the first failure.
//   pictures DIR  reads DIR/pictures.json ({pictures: [{point, screen, sealed}]}, the computer's
//               point with each) and writes DIR/opened.json, the opened pictures in hex.
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ControlChannel, derive, generateViewerKeys, labels, openFrame, openPicture } from './opener.mjs';

const subtle = globalThis.crypto.subtle;
const hex = (bytes) => Buffer.from(bytes).toString('hex');
const unhex = (text) => new Uint8Array(Buffer.from(text, 'hex'));

const [command, dir] = process.argv.slice(2);
if (command === 'keygen') {
  const viewer = await generateViewerKeys();
  const jwk = await subtle.exportKey('jwk', viewer.privateKey);
  writeFileSync(join(dir, 'viewer.json'), JSON.stringify({ jwk, point: hex(viewer.point) }));
} else if (command === 'open') {
  const saved = JSON.parse(readFileSync(join(dir, 'viewer.json'), 'utf8'));
  const viewer = {
    privateKey: await subtle.importKey('jwk', saved.jwk, { name: 'ECDH', namedCurve: 'P-256' }, false, ['deriveBits']),
    point: unhex(saved.point),
  };
  const input = JSON.parse(readFileSync(join(dir, 'sealed.json'), 'utf8'));
  const computer = unhex(input.computer_point);
  const media = await derive(viewer, computer, labels.mediaKey, labels.mediaPrefix);
  const pictures = await derive(viewer, unhex(input.picture_point), labels.mediaKey, labels.mediaPrefix);
  const control = new ControlChannel(
    await derive(viewer, computer, labels.toViewerKey, labels.toViewerPrefix),
    await derive(viewer, computer, labels.toComputerKey, labels.toComputerPrefix),
  );
  const out = { frames: [], pictures: [], envelopes: [], counters: [] };
  for (const f of input.frames) {
    const opened = await openFrame(media, unhex(f));
    out.frames.push(hex(opened.frame));
    out.counters.push(opened.counters.map(String));
  }
  for (const p of input.pictures) out.pictures.push(hex(await openPicture(pictures, p.screen, unhex(p.sealed))));
  out.opened_envelopes = [];
  for (const e of input.envelopes) out.opened_envelopes.push(hex(await control.open(unhex(e))));
  // A replay must be refused here as on the computer.
  let replayRefused = false;
  try {
    await control.open(unhex(input.envelopes[input.envelopes.length - 1]));
  } catch (e) {
    replayRefused = e.message === 'replayed';
  }
  out.replay_refused = replayRefused;
  for (const m of input.to_computer) out.envelopes.push(hex(await control.seal(unhex(m))));
  writeFileSync(join(dir, 'opened.json'), JSON.stringify(out));
} else if (command === 'pictures') {
  const saved = JSON.parse(readFileSync(join(dir, 'viewer.json'), 'utf8'));
  const viewer = {
    privateKey: await subtle.importKey('jwk', saved.jwk, { name: 'ECDH', namedCurve: 'P-256' }, false, ['deriveBits']),
    point: unhex(saved.point),
  };
  const input = JSON.parse(readFileSync(join(dir, 'pictures.json'), 'utf8'));
  const opened = [];
  for (const p of input.pictures) {
    const media = await derive(viewer, unhex(p.point), labels.mediaKey, labels.mediaPrefix);
    opened.push(hex(await openPicture(media, p.screen, unhex(p.sealed))));
  }
  writeFileSync(join(dir, 'opened.json'), JSON.stringify(opened));
} else {
  console.error('usage: opener_cli.mjs keygen|open|pictures DIR');
  process.exit(2);
}
