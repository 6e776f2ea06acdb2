// The viewer's side of live sealing, written against WebCrypto only, so that the viewer's page can
// use it unchanged. It opens what the computer seals (H.264 slices, pictures, control envelopes)
// and seals envelopes for the computer. The labels must match src/stream/e2ee_labels.h.

export const labels = {
  mediaKey: 'vemlar media key v1:',
  mediaPrefix: 'vemlar media prefix v1:',
  toComputerKey: 'vemlar control to computer key v1:',
  toComputerPrefix: 'vemlar control to computer prefix v1:',
  toViewerKey: 'vemlar control to viewer key v1:',
  toViewerPrefix: 'vemlar control to viewer prefix v1:',
  controlAad: 'vemlar control v1',
  pictureHeader: [0x56, 0x50, 0x01],
};

const subtle = globalThis.crypto.subtle;
const ascii = (text) => new TextEncoder().encode(text);
const concat = (...parts) => {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
};

async function hmac(key, data) {
  const k = await subtle.importKey('raw', key, { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']);
  return new Uint8Array(await subtle.sign('HMAC', k, data));
}

export async function generateViewerKeys() {
  const pair = await subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, true, ['deriveBits']);
  const point = new Uint8Array(await subtle.exportKey('raw', pair.publicKey));
  return { privateKey: pair.privateKey, point };
}

// One direction: { key: CryptoKey (AES-GCM), prefix: 4 bytes }. The computer salts with
// SHA-256(viewer point ‖ computer point).
export async function derive(viewer, computerPoint, keyLabel, prefixLabel) {
  const peer = await subtle.importKey('raw', computerPoint, { name: 'ECDH', namedCurve: 'P-256' }, false, []);
  const secret = new Uint8Array(await subtle.deriveBits({ name: 'ECDH', public: peer }, viewer.privateKey, 256));
  const salt = new Uint8Array(await subtle.digest('SHA-256', concat(viewer.point, computerPoint)));
  const prk = await hmac(salt, secret);
  const key = await hmac(prk, concat(ascii(keyLabel), [1]));
  const prefix = (await hmac(prk, concat(ascii(prefixLabel), [1]))).slice(0, 4);
  return { key: await subtle.importKey('raw', key, 'AES-GCM', false, ['encrypt', 'decrypt']), prefix };
}

const nonceOf = (prefix, counterBytes) => concat(prefix, counterBytes);
const counterBytesOf = (counter) => {
  const out = new Uint8Array(8);
  new DataView(out.buffer).setBigUint64(0, BigInt(counter));
  return out;
};

async function gcmOpen(direction, counterBytes, aad, sealed) {
  return new Uint8Array(
    await subtle.decrypt(
      { name: 'AES-GCM', iv: nonceOf(direction.prefix, counterBytes), additionalData: aad, tagLength: 128 },
      direction.key,
      sealed,
    ),
  );
}

// Start codes of an Annex B frame, as the computer finds them.
export function units(frame) {
  const found = [];
  let j = 0;
  while (j + 3 <= frame.length) {
    let body = 0;
    if (frame[j] === 0 && frame[j + 1] === 0 && frame[j + 2] === 1) body = j + 3;
    else if (j + 3 < frame.length && frame[j] === 0 && frame[j + 1] === 0 && frame[j + 2] === 0 && frame[j + 3] === 1)
      body = j + 4;
    else {
      j += 1;
      continue;
    }
    if (found.length) found[found.length - 1].end = j;
    found.push({ start: j, body, end: frame.length });
    j = body;
    if (body + 3 > frame.length) break;
  }
  return found;
}

// Removes emulation prevention: every 03 that follows two zero bytes.
function unescape(bytes, zeros) {
  const out = [];
  for (const b of bytes) {
    if (zeros >= 2 && b === 3) {
      zeros = 0;
      continue;
    }
    out.push(b);
    zeros = b === 0 ? zeros + 1 : 0;
  }
  return new Uint8Array(out);
}

// Opens every sealed slice of one access unit; gives the frame the encoder made and the counters.
export async function openFrame(media, frame) {
  const parts = [];
  const counters = [];
  for (const unit of units(frame)) {
    parts.push(frame.slice(unit.start, unit.body));
    const body = frame.slice(unit.body, unit.end);
    const type = body.length ? body[0] & 0x1f : 0;
    if (type !== 1 && type !== 5) {
      parts.push(body);
      continue;
    }
    if (body[body.length - 1] !== 0x80) throw new Error('no stop byte');
    // The clear part is not escaped by the sealer; its length is the tail's last byte. Try the
    // lengths a tail can name (1..255) from its end: the unescaped tail ends in n.
    let opened = null;
    for (let n = 1; n <= Math.min(255, body.length - 1) && !opened; n++) {
      const clear = body.slice(0, n);
      let zeros = 0;
      if (clear[n - 1] === 0) zeros = n >= 2 && clear[n - 2] === 0 ? 2 : 1;
      const tail = unescape(body.slice(n, body.length - 1), zeros);
      if (tail.length < 25 || tail[tail.length - 1] !== n) continue;
      const counterBytes = tail.slice(tail.length - 9, tail.length - 1);
      const sealed = tail.slice(0, tail.length - 9);
      try {
        const plain = await gcmOpen(media, counterBytes, clear, sealed);
        opened = { clear, plain, counter: new DataView(counterBytes.buffer).getBigUint64(0) };
      } catch {
        // not this n
      }
    }
    if (!opened) throw new Error('slice did not open');
    parts.push(opened.clear, opened.plain);
    counters.push(opened.counter);
  }
  return { frame: concat(...parts), counters };
}

export async function openPicture(media, screen, sealed) {
  const h = labels.pictureHeader;
  if (sealed.length < 27 || sealed[0] !== h[0] || sealed[1] !== h[1] || sealed[2] !== h[2])
    throw new Error('not a picture');
  return gcmOpen(media, sealed.slice(3, 11), new Uint8Array([...h, screen]), sealed.slice(11));
}

// Control envelopes: counter ‖ ciphertext ‖ tag.
export class ControlChannel {
  constructor(receive, send) {
    this.receive = receive;
    this.send = send;
    this.lastAccepted = 0n;
    this.sendCounter = 0n;
  }

  async open(envelope) {
    if (envelope.length < 24) throw new Error('short message');
    const counterBytes = envelope.slice(0, 8);
    const counter = new DataView(counterBytes.buffer).getBigUint64(0);
    if (counter <= this.lastAccepted) throw new Error('replayed');
    const plain = await gcmOpen(this.receive, counterBytes, ascii(labels.controlAad), envelope.slice(8));
    this.lastAccepted = counter;
    return plain;
  }

  async seal(message) {
    this.sendCounter += 1n;
    const counterBytes = counterBytesOf(this.sendCounter);
    const sealed = new Uint8Array(
      await subtle.encrypt(
        { name: 'AES-GCM', iv: nonceOf(this.send.prefix, counterBytes), additionalData: ascii(labels.controlAad), tagLength: 128 },
        this.send.key,
        message,
      ),
    );
    return concat(counterBytes, sealed);
  }
}
