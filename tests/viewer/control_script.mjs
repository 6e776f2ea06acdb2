// The remote-control viewer's side of the "control" channel, driven by scripts: it seals and sends
// the steps it is given (control messages, raw text, file data, whole files, a replay of the last
// envelope) and keeps every message it opens, so that a test can check what the computer said.
//
// Steps, each an object:
//   { send: {...} }                 the JSON message, sealed
//   { raw: "text" }                 these bytes as they are, sealed
//   { data: "<hex>" }               one file-data message (0x00 and the bytes)
//   { file: { name, hex } }         offers the file, and on "go" sends it in 16,384-byte pieces
//   { replay: true }                the last envelope once more, as an attacker would
//   { wait: ms }
//   { until: "t", count: n }        waits (up to 20 s) until n messages of that "t" have come in all
// Received messages are kept in order: the JSON ones as they are, file data as
// { t: "_data", size }, a finished incoming file as { t: "_file", name, hex }, and an envelope
// that does not open as { t: "_unopened" }.
import { ControlChannel, derive, labels } from './opener.mjs';
import { offer } from './peer.mjs';

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const toHex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
const fromHex = (text) => new Uint8Array((text.match(/../g) ?? []).map((h) => parseInt(h, 16)));
const kPiece = 16384;
const kAckEvery = 262144;

export function installControlScript(pc, keysOf) {
  let channel;
  let envelopes;
  let lastSent;
  let opening = Promise.resolve();
  const received = [];
  let incoming = null; // { name, size, parts, got, acked }

  function take(plain) {
    if (plain.length > 0 && plain[0] === 0) {
      received.push({ t: '_data', size: plain.length - 1 });
      if (!incoming) return;
      incoming.parts.push(plain.slice(1));
      incoming.got += plain.length - 1;
      if (incoming.got - incoming.acked >= kAckEvery || incoming.got >= incoming.size) {
        incoming.acked = incoming.got;
        send(new TextEncoder().encode(JSON.stringify({ t: 'got', n: incoming.got })));
      }
      if (incoming.got >= incoming.size) finishIncoming();
      return;
    }
    const message = JSON.parse(new TextDecoder().decode(plain));
    received.push(message);
    if (message.t === 'file') {
      incoming = { name: message.name, size: message.size, parts: [], got: 0, acked: 0 };
      if (message.size === 0) finishIncoming();
    }
  }

  function finishIncoming() {
    const all = new Uint8Array(incoming.got);
    let at = 0;
    for (const part of incoming.parts) {
      all.set(part, at);
      at += part.length;
    }
    received.push({ t: '_file', name: incoming.name, hex: toHex(all) });
    incoming = null;
  }

  async function send(plain) {
    const envelope = await envelopes.seal(plain);
    lastSent = envelope;
    channel.send(envelope);
  }

  const count = (t) => received.filter((m) => m.t === t).length;

  async function sendFile({ name, hex }) {
    const bytes = fromHex(hex);
    const answers = received.length;
    await send(new TextEncoder().encode(JSON.stringify({ t: 'file', name, size: bytes.length })));
    let answer;
    for (const end = Date.now() + 20000; Date.now() < end && !answer; await sleep(20)) {
      answer = received.slice(answers).find((m) => m.t === 'go' || m.t === 'cancel');
    }
    if (!answer || answer.t !== 'go') return;
    for (let at = 0; at < bytes.length; at += kPiece) {
      const piece = bytes.subarray(at, Math.min(at + kPiece, bytes.length));
      const message = new Uint8Array(piece.length + 1);
      message.set(piece, 1);
      // The data channel buffers without bound; keep it short so that the browser never drops.
      while (channel.bufferedAmount > 1 << 20) await sleep(5);
      await send(message);
    }
  }

  window.openScriptedControl = async (id) => {
    const { viewer, computerPoint } = keysOf();
    const receive = await derive(viewer, computerPoint, labels.toViewerKey, labels.toViewerPrefix);
    const sendKey = await derive(viewer, computerPoint, labels.toComputerKey, labels.toComputerPrefix);
    envelopes = new ControlChannel(receive, sendKey);
    channel = pc.createDataChannel('control', { negotiated: true, id });
    channel.binaryType = 'arraybuffer';
    channel.onmessage = (event) => {
      const envelope = new Uint8Array(event.data);
      // One at a time and in order: the counters must rise.
      opening = opening.then(async () => {
        try {
          take(await envelopes.open(envelope));
        } catch {
          received.push({ t: '_unopened' });
        }
      });
    };
    return offer(pc);
  };

  window.scriptedChannelState = () => channel?.readyState ?? 'none';
  window.controlReceived = () => received;

  window.runControlScript = async (steps) => {
    for (const step of steps) {
      if (step.send) await send(new TextEncoder().encode(JSON.stringify(step.send)));
      else if (step.raw !== undefined) await send(new TextEncoder().encode(step.raw));
      else if (step.data !== undefined) {
        const bytes = fromHex(step.data);
        const message = new Uint8Array(bytes.length + 1);
        message.set(bytes, 1);
        await send(message);
      } else if (step.file) await sendFile(step.file);
      else if (step.replay) channel.send(lastSent);
      else if (step.wait) await sleep(step.wait);
      else if (step.until) {
        for (const end = Date.now() + 20000; Date.now() < end && count(step.until) < (step.count ?? 1); )
          await sleep(20);
      }
    }
    return received.length;
  };
}
