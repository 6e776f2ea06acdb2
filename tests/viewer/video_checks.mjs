// What the test viewer checks of the pictures themselves: the colours at a few points of every
// track, against the pattern the test painted on each monitor; the same for a decoder fed the
// frames as they came off the wire, to show that nothing can be seen without opening them; and
// key frames asked for on one track.
//
// A pattern is {"points": [[x, y], ...] as fractions of the picture, "tracks": {"d0": [[r, g, b],
// ...], ...} one colour per point, "tolerance": per channel}; with "watch": [x, y], the page also
// notes by the wall clock (Unix ms) each picture shown whose colour there differs from the one
// before, for the glass-to-glass benchmark.

// The colours of `source` at the pattern's points.
export function sample(source, width, height, points) {
  if (!width || !height) return [];
  const canvas = new OffscreenCanvas(width, height);
  const context = canvas.getContext('2d', { willReadFrequently: true });
  context.drawImage(source, 0, 0, width, height);
  return points.map(([fx, fy]) => {
    const { data } = context.getImageData(Math.floor(fx * width), Math.floor(fy * height), 1, 1);
    return [data[0], data[1], data[2]];
  });
}

export function matches(samples, expected, tolerance) {
  return (
    samples.length === expected.length &&
    samples.every((colour, i) => colour.every((c, k) => Math.abs(c - expected[i][k]) <= tolerance))
  );
}

// In the page: every track in a <video> element, sampled when the test asks.
export class Screens {
  constructor() {
    this.videos = {};
    this.pattern = null;
  }

  show(mid, track) {
    const video = document.createElement('video');
    video.muted = true;
    video.autoplay = true;
    video.playsInline = true;
    video.srcObject = new MediaStream([track]);
    document.body.append(video);
    video.play().catch(() => {});
    this.videos[mid] = video;
    if (this.pattern?.watch) this.watch(mid, video);
  }

  watch(mid, video) {
    const changes = (this.changes ??= {})[mid] = [];
    const look = (now, frame) => {
      const [colour] = sample(video, video.videoWidth, video.videoHeight, [this.pattern.watch]);
      const last = changes.at(-1);
      if (colour && (!last || !matches([colour], [last.colour], this.pattern.tolerance))) {
        // By the same wall clock, where chromium says: when the picture's last packet arrived,
        // when it was handed to the compositor, and when this callback began.
        const wall = (t) => (t ? Math.round(performance.timeOrigin + t) : null);
        changes.push({
          at: Date.now(),
          colour,
          received: wall(frame?.receiveTime),
          presented: wall(frame?.presentationTime),
          called: wall(now),
        });
      }
      video.requestVideoFrameCallback(look);
    };
    video.requestVideoFrameCallback(look);
  }

  report() {
    const out = {};
    for (const [mid, video] of Object.entries(this.videos)) {
      const { videoWidth: width, videoHeight: height } = video;
      const entry = { width, height };
      const expected = this.pattern?.tracks?.[mid];
      if (expected) {
        entry.samples = sample(video, width, height, this.pattern.points);
        entry.matches = matches(entry.samples, expected, this.pattern.tolerance);
      }
      if (this.changes?.[mid]) entry.changes = this.changes[mid];
      out[mid] = entry;
    }
    return out;
  }
}

// In the transform worker: a decoder of its own that samples every picture it makes. Fed the
// sealed frames, it must never show the pattern; fed the opened ones, it must.
export class DecoderProbe {
  constructor(pattern, mid) {
    this.points = pattern.points;
    this.expected = pattern.tracks[mid];
    this.tolerance = pattern.tolerance;
    this.report = { chunks: 0, frames: 0, matched: 0, errors: 0 };
    this.decoder = null;
    this.stamp = 0;
  }

  feed(type, bytes) {
    if (!this.decoder || this.decoder.state === 'closed') {
      // A decoder that gave up starts again at the next key frame.
      if (type !== 'key') return;
      this.decoder = new VideoDecoder({
        output: (frame) => this.look(frame),
        error: () => {
          this.report.errors += 1;
        },
      });
      this.decoder.configure({ codec: 'avc1.42e01f', optimizeForLatency: true });
    }
    this.report.chunks += 1;
    try {
      this.decoder.decode(new EncodedVideoChunk({ type, timestamp: (this.stamp += 33333), data: bytes }));
    } catch {
      this.report.errors += 1;
    }
  }

  look(frame) {
    this.report.frames += 1;
    try {
      const samples = sample(frame, frame.displayWidth, frame.displayHeight, this.points);
      this.report.last = samples;
      if (matches(samples, this.expected, this.tolerance)) this.report.matched += 1;
    } finally {
      frame.close();
    }
  }
}

// In the test's node: asks for a key frame on `mid` several times, each time waiting until the
// page has decoded one more there, and gives every track's key-frame counts before and after.
export async function keyFrameRounds(page, mid, rounds, sleep) {
  const keyFrames = async () => {
    const { tracks } = await page.evaluate(() => window.videoStats());
    return Object.fromEntries(Object.entries(tracks).map(([m, t]) => [m, t.keyFramesDecoded]));
  };
  const out = [];
  for (let round = 0; round < rounds; round++) {
    const before = await keyFrames();
    await page.evaluate((m) => window.requestKeyFrame(m), mid);
    let after = before;
    for (const end = Date.now() + 10000; Date.now() < end && after[mid] <= before[mid]; await sleep(20))
      after = await keyFrames();
    out.push({ before, after });
  }
  return out;
}
