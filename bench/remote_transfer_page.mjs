// The viewer's side of the transfer benchmark in the browser: it answers the computer's offer,
// opens the "control" channel, and times four runs of the same bytes over it: bare messages to
// the viewer and to the computer, then a file each way through sealed control messages, as the
// viewer's page moves files.
import { ControlChannel, derive, generateViewerKeys, labels } from './opener.mjs';
import { answerOffer, offer } from './peer.mjs';

const pc = new RTCPeerConnection();
const hex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
const unhex = (text) => new Uint8Array(text.match(/../g).map((h) => parseInt(h, 16)));
const text = new TextEncoder();
const words = new TextDecoder();
const kPiece = 16384;
const kAckEvery = 262144;
const kWindow = 1048576;
let viewer;
let sealing;
let channel;

// The bytes both sides make for a file of any size.
export function pattern(from, count) {
  const out = new Uint8Array(count);
  for (let i = 0; i < count; i++) {
    const at = from + i;
    out[i] = (at * 7 + Math.floor(at / 2048)) & 0xff;
  }
  return out;
}

window.makeKeys = async () => {
  viewer = await generateViewerKeys();
  return hex(viewer.point);
};
window.setComputerKey = async (point) => {
  const computer = unhex(point);
  const toComputer = await derive(viewer, computer, labels.toComputerKey, labels.toComputerPrefix);
  const toViewer = await derive(viewer, computer, labels.toViewerKey, labels.toViewerPrefix);
  sealing = new ControlChannel(toViewer, toComputer);
};

window.answerOffer = (sdp) => answerOffer(pc, sdp);

// Every message goes to the handler of the run under way, one at a time and in order, since
// envelopes must be opened in the order they were sealed.
let onMessage = () => {};
let chain = Promise.resolve();
window.openControl = async (id) => {
  channel = pc.createDataChannel('control', { negotiated: true, id });
  channel.binaryType = 'arraybuffer';
  channel.bufferedAmountLowThreshold = 1 << 20;
  channel.onmessage = (event) => {
    const bytes = new Uint8Array(event.data);
    chain = chain.then(() => onMessage(bytes)).catch((e) => console.log(`handler: ${e}`));
  };
  return offer(pc);
};
window.applyAnswer = (sdp) => pc.setRemoteDescription({ type: 'answer', sdp });
window.channelState = () => channel?.readyState ?? 'none';

// Sends without letting the browser's own buffer grow past a few MiB.
async function paced(bytes) {
  while (channel.bufferedAmount > 4 << 20) {
    await new Promise((done) => {
      channel.onbufferedamountlow = done;
    });
  }
  channel.send(bytes);
}

// Resolves once `test` holds for a message; the handler of every message until then.
function until(test) {
  return new Promise((done) => {
    onMessage = async (bytes) => {
      if (await test(bytes)) done();
    };
  });
}

// The bare runs move the same pieces within the same window, acknowledged as often, but unsealed,
// without control messages, and from and to memory.
async function bareDown(size) {
  let received = 0;
  let acknowledged = 0;
  const all = until((bytes) => {
    received += bytes.length - 1;
    if (received - acknowledged >= kAckEvery || received >= size) {
      acknowledged = received;
      channel.send(text.encode(`got ${received}`));
    }
    return received >= size;
  });
  const began = performance.now();
  channel.send(text.encode(`bare-down ${size}`));
  await all;
  return performance.now() - began;
}

async function bareUp(size) {
  let acknowledged = 0;
  let wake = () => {};
  const all = until((bytes) => {
    acknowledged = Number(words.decode(bytes).slice(4));
    wake();
    return acknowledged >= size;
  });
  const changed = () =>
    new Promise((done) => {
      wake = done;
    });
  const began = performance.now();
  channel.send(text.encode(`bare-up ${size}`));
  for (let sent = 0; sent < size; ) {
    while (sent - acknowledged >= kWindow) await changed();
    const count = Math.min(kPiece, size - sent);
    const piece = new Uint8Array(1 + count);
    piece.set(pattern(sent, count), 1);
    await paced(piece);
    sent += count;
  }
  await all;
  return performance.now() - began;
}

async function sendSealed(message) {
  const envelope = await sealing.seal(typeof message === 'string' ? text.encode(message) : message);
  await paced(envelope);
}

const json = (plain) => (plain[0] === 0 ? null : JSON.parse(words.decode(plain)));

// A file from the computer: "pick", then its announcement and data, acknowledged as the computer's
// page does.
async function fileDown(size) {
  const pieces = [];
  let received = 0;
  let acknowledged = 0;
  let announced = null;
  const all = until(async (envelope) => {
    const plain = await sealing.open(envelope);
    const message = json(plain);
    if (message?.t === 'file') announced = message;
    if (message !== null) return false;
    pieces.push(plain.subarray(1));
    received += plain.length - 1;
    if (received - acknowledged >= kAckEvery || received >= size) {
      acknowledged = received;
      await sendSealed(`{"t":"got","n":${received}}`);
    }
    return received >= size;
  });
  const began = performance.now();
  await sendSealed('{"t":"pick"}');
  await all;
  const ms = performance.now() - began;
  return { ms, announced, intact: same(pieces, size) };
}

// A file to the computer: its offer, then data within the window the computer's "got" opens.
async function fileUp(size) {
  let acknowledged = 0;
  let wake = () => {};
  let go = false;
  let saved = null;
  let cancelled = null;
  const finished = until(async (envelope) => {
    const message = json(await sealing.open(envelope));
    if (message?.t === 'go') go = true;
    if (message?.t === 'got') acknowledged = message.n;
    if (message?.t === 'saved') saved = message.name;
    if (message?.t === 'cancel') cancelled = message.why;
    wake();
    return saved !== null || cancelled !== null;
  });
  const changed = () =>
    new Promise((done) => {
      wake = done;
    });
  const began = performance.now();
  await sendSealed(`{"t":"file","name":"up.bin","size":${size}}`);
  while (!go && cancelled === null) await changed();
  for (let sent = 0; sent < size && cancelled === null; ) {
    while (sent - acknowledged >= kWindow && cancelled === null) await changed();
    const count = Math.min(kPiece, size - sent);
    const message = new Uint8Array(1 + count);
    message.set(pattern(sent, count), 1);
    await sendSealed(message);
    sent += count;
  }
  await finished;
  return { ms: performance.now() - began, saved, cancelled };
}

function same(pieces, size) {
  let at = 0;
  for (const piece of pieces) {
    const expected = pattern(at, piece.length);
    for (let i = 0; i < piece.length; i++) if (piece[i] !== expected[i]) return false;
    at += piece.length;
  }
  return at === size;
}

// A run that stalls (a lost message never comes back) fails instead of waiting for ever.
function within(ms, what, run) {
  let timer;
  const late = new Promise((_, fail) => {
    timer = setTimeout(() => fail(new Error(`${what} stalled`)), ms);
  });
  return Promise.race([run, late]).finally(() => clearTimeout(timer));
}

window.runAll = async (size) => {
  const patience = 60000 + size / 100;  // a minute, and 10 s per megabyte
  const result = {};
  result.bareDownMs = await within(patience, 'bare to the viewer', bareDown(size));
  result.bareUpMs = await within(patience, 'bare to the computer', bareUp(size));
  // The computer starts its control thread now and says "ready" first.
  const ready = until(async (envelope) => json(await sealing.open(envelope))?.t === 'ready');
  channel.send(text.encode('files'));
  await within(patience, 'ready', ready);
  result.fileDown = await within(patience, 'the file to the viewer', fileDown(size));
  result.fileUp = await within(patience, 'the file to the computer', fileUp(size));
  await sendSealed('{"t":"bye"}');
  return result;
};
