// Opens every sealed frame of one track before the decoder sees it; a frame that does not open is
// never shown.
import { openFrame } from './opener.mjs';

const counts = {};
self.onrtctransform = async (event) => {
  const { readable, writable, options } = event.transformer;
  const count = (counts[options.mid] = { opened: 0, failed: 0 });
  await readable
    .pipeThrough(
      new TransformStream({
        async transform(frame, controller) {
          try {
            const { frame: plain } = await openFrame(options.media, new Uint8Array(frame.data));
            frame.data = plain.buffer;
            count.opened += 1;
            controller.enqueue(frame);
          } catch {
            count.failed += 1;
          }
          self.postMessage(counts);
        },
      }),
    )
    .pipeTo(writable);
};
