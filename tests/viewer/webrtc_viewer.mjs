// Runs the test viewer page in Debian's headless chromium and talks to the C++ test through files
// in a folder (each written whole, by rename):
//   this writes viewer-key.hex     → the test writes computer-key.hex (the points, in hex)
//   the test writes offer.sdp      → this writes answer.sdp, then stats.json as frames decode
//   once every track has decoded   → this writes dc-offer.sdp (the page adds the "control" channel)
//   the test writes dc-answer.sdp  → this writes result.json once the computer's reply arrived
//   the test writes end            → this writes closed.json with the connection's state
// With "video-only", it skips the channel: once every track has decoded it waits for the end.
// A checks.json written before the start ({"pattern", "keyFrames": {"track", "rounds"}}, see
// video_checks.mjs) has the page sample every picture, asks for key frames on one track once every
// track has decoded (keyframes.json), and keeps stats.json fresh until the end.
// With "control-first", it offers the channel right after its answer, as a remote-control viewer
// does, writes channel.json once the channel is open, and then waits for the end.
// With "control-script", it does the same with sealed envelopes (control_script.mjs), then runs
// script-1.json, script-2.json … as the test writes them (each a list of steps), writing
// done-N.json after each, and keeps received.json up to date with every message it opened.
// Usage: node webrtc_viewer.mjs DIR TRACKS [video-only]
import { existsSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { keyFrameRounds } from './video_checks.mjs';
import { folder, openViewer, sleep } from './viewer_files.mjs';

const [dir, trackCount, mode] = process.argv.slice(2);
const here = dirname(fileURLToPath(import.meta.url));
const { put, take } = folder(dir);

const types = { '.html': 'text/html', '.mjs': 'text/javascript', '.js': 'text/javascript' };
const server = createServer((request, response) => {
  const file = join(here, normalize(new URL(request.url, 'http://x').pathname));
  if (!file.startsWith(here) || !existsSync(file)) return response.writeHead(404).end();
  response.writeHead(200, { 'Content-Type': types[extname(file)] ?? 'application/octet-stream' });
  response.end(readFileSync(file));
});
await new Promise((ready) => server.listen(0, '127.0.0.1', ready));
const origin = `http://127.0.0.1:${server.address().port}`;

const { browser, page } = await openViewer(origin);
try {
  await page.goto(`${origin}/webrtc.html`);
  await page.waitForFunction(() => typeof window.answerOffer === 'function');

  const checks = existsSync(join(dir, 'checks.json')) ? JSON.parse(readFileSync(join(dir, 'checks.json'), 'utf8')) : null;
  if (checks?.pattern) await page.evaluate((p) => window.setPattern(p), checks.pattern);
  put('viewer-key.hex', await page.evaluate(() => window.makeKeys()));
  const point = await take('computer-key.hex', 120000);
  await page.evaluate((p) => window.setComputerKey(p), point);
  const offer = await take('offer.sdp');
  put('answer.sdp', await page.evaluate((sdp) => window.answerOffer(sdp), offer));
  console.log('answered');
  if (mode === 'control-script') {
    put('dc-offer.sdp', await page.evaluate(() => window.openScriptedControl(1)));
    await page.evaluate((sdp) => window.applyAnswer(sdp), await take('dc-answer.sdp'));
    let state;
    for (const end = Date.now() + 20000; Date.now() < end; await sleep(50)) {
      state = await page.evaluate(() => window.scriptedChannelState());
      if (state === 'open') break;
    }
    put('channel.json', JSON.stringify({ state }));
    // One loop reports and runs, so that received.json is complete when a script is done.
    let last = '';
    const report = async () => {
      const text = JSON.stringify(await page.evaluate(() => window.controlReceived()));
      if (text !== last) put('received.json', (last = text));
    };
    for (let n = 1; !existsSync(join(dir, 'end')); await sleep(20)) {
      await report();
      if (!existsSync(join(dir, `script-${n}.json`))) continue;
      const steps = JSON.parse(readFileSync(join(dir, `script-${n}.json`), 'utf8'));
      const count = await page.evaluate((s) => window.runControlScript(s), steps);
      await report();
      put(`done-${n}.json`, JSON.stringify({ received: count }));
      n += 1;
    }
    process.exit(0);
  }
  if (mode === 'control-first') {
    put('dc-offer.sdp', await page.evaluate(() => window.openControl(1)));
    await page.evaluate((sdp) => window.applyAnswer(sdp), await take('dc-answer.sdp'));
    let channel;
    for (const end = Date.now() + 20000; Date.now() < end; await sleep(50)) {
      channel = await page.evaluate(() => window.channelState());
      if (channel.state === 'open') break;
    }
    put('channel.json', JSON.stringify(channel));
    await take('end', 60000);
    process.exit(0);
  }

  let stats;
  for (const end = Date.now() + 30000; Date.now() < end; await sleep(100)) {
    stats = await page.evaluate(() => window.videoStats());
    put('stats.json', JSON.stringify(stats));
    const tracks = Object.values(stats.tracks);
    if (tracks.length === Number(trackCount) && tracks.every((t) => t.framesDecoded >= 10)) break;
  }
  console.log(`video: ${JSON.stringify(stats)}`);
  if (checks?.keyFrames) {
    const { track, rounds } = checks.keyFrames;
    put('keyframes.json', JSON.stringify(await keyFrameRounds(page, track, rounds, sleep)));
  }
  if (checks && mode === 'video-only') {
    while (!existsSync(join(dir, 'end'))) {
      put('stats.json', JSON.stringify(await page.evaluate(() => window.videoStats())));
      await sleep(100);
    }
  }

  if (mode !== 'video-only') {
    put('dc-offer.sdp', await page.evaluate(() => window.openControl(1)));
    await page.evaluate((sdp) => window.applyAnswer(sdp), await take('dc-answer.sdp'));
    let channel;
    for (const end = Date.now() + 20000; Date.now() < end; await sleep(50)) {
      channel = await page.evaluate(() => window.channelState());
      if (channel.received.length > 0) break;
    }
    console.log(`channel: ${JSON.stringify(channel)}`);
    put('result.json', JSON.stringify({ stats: await page.evaluate(() => window.videoStats()), channel }));
  }

  await take('end', 60000);
  let state;
  for (const end = Date.now() + 10000; Date.now() < end; await sleep(50)) {
    state = await page.evaluate(() => window.connectionState());
    if (state !== 'connected') break;
  }
  put('closed.json', JSON.stringify({ state }));
} finally {
  await browser.close();
  server.close();
}
