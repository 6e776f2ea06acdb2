// Opens every sealed frame of one track before the decoder sees it; a frame that does not open is
// never shown.
import { openFrame } from './opener.mjs';
import { DecoderProbe } from './video_checks.mjs';

const counts = {};
const transformers = {};
self.onmessage = (event) => {
  const wanted = event.data?.keyFrame;
  if (wanted && transformers[wanted]) transformers[wanted].sendKeyFrameRequest().catch(() => {});
};
self.onrtctransform = async (event) => {
  const { readable, writable, options } = event.transformer;
  transformers[options.mid] = event.transformer;
  const count = (counts[options.mid] = { opened: 0, failed: 0 });
  const probes = options.pattern?.tracks?.[options.mid]
    ? { sealed: new DecoderProbe(options.pattern, options.mid), opened: new DecoderProbe(options.pattern, options.mid) }
    : null;
  await readable
    .pipeThrough(
      new TransformStream({
        async transform(frame, controller) {
          const sealed = new Uint8Array(frame.data);
          probes?.sealed.feed(frame.type, sealed);
          try {
            const { frame: plain } = await openFrame(options.media, sealed);
            probes?.opened.feed(frame.type, plain);
            frame.data = plain.buffer;
            count.opened += 1;
            controller.enqueue(frame);
          } catch {
            count.failed += 1;
          }
          if (probes) {
            count.sealedDecoder = probes.sealed.report;
            count.openedDecoder = probes.opened.report;
          }
          self.postMessage(counts);
        },
      }),
    )
    .pipeTo(writable);
};
