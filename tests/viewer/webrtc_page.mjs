// The viewer's side of a live session in the browser, for the interop tests: it answers the
// computer's offer, reports what it decodes per track, and opens the "control" channel with an
// offer of its own, as the viewer's page does. Every frame is unsealed in a worker before it is
// decoded.
import { installControlScript } from './control_script.mjs';
import { derive, generateViewerKeys, labels } from './opener.mjs';
import { answerOffer, offer } from './peer.mjs';
import { Screens } from './video_checks.mjs';

const pc = new RTCPeerConnection();
const receivers = {};
const hex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
const unhex = (text) => new Uint8Array(text.match(/../g).map((h) => parseInt(h, 16)));
let viewer;
let media;
let computerPoint;
let unsealed = {};
const screens = new Screens();
const worker = new Worker('unseal_worker.mjs', { type: 'module' });
worker.onmessage = (event) => {
  unsealed = event.data;
};

window.makeKeys = async () => {
  viewer = await generateViewerKeys();
  return hex(viewer.point);
};
window.setComputerKey = async (point) => {
  computerPoint = unhex(point);
  media = await derive(viewer, computerPoint, labels.mediaKey, labels.mediaPrefix);
};
window.setPattern = (pattern) => {
  screens.pattern = pattern;
};
window.requestKeyFrame = (mid) => worker.postMessage({ keyFrame: mid });

pc.ontrack = (event) => {
  const mid = event.transceiver.mid;
  receivers[mid] = event.receiver;
  event.receiver.transform = new RTCRtpScriptTransform(worker, { mid, media, pattern: screens.pattern });
  screens.show(mid, event.track);
};

window.answerOffer = (sdp) => answerOffer(pc, sdp);

window.videoStats = async () => {
  const tracks = {};
  for (const [mid, receiver] of Object.entries(receivers)) {
    (await receiver.getStats()).forEach((s) => {
      if (s.type === 'inbound-rtp') {
        tracks[mid] = {
          framesDecoded: s.framesDecoded ?? 0,
          keyFramesDecoded: s.keyFramesDecoded ?? 0,
          width: s.frameWidth ?? 0,
          height: s.frameHeight ?? 0,
          nackCount: s.nackCount ?? 0,
          // Where the viewer's time goes, for the glass-to-glass benchmark.
          pliCount: s.pliCount ?? 0,
          firCount: s.firCount ?? 0,
          packetsLost: s.packetsLost ?? 0,
          framesDropped: s.framesDropped ?? 0,
          jitterBufferDelay: s.jitterBufferDelay ?? 0,
          jitterBufferTargetDelay: s.jitterBufferTargetDelay ?? 0,
          jitterBufferMinimumDelay: s.jitterBufferMinimumDelay ?? 0,
          jitterBufferEmittedCount: s.jitterBufferEmittedCount ?? 0,
          totalDecodeTime: s.totalDecodeTime ?? 0,
          totalProcessingDelay: s.totalProcessingDelay ?? 0,
          totalAssemblyTime: s.totalAssemblyTime ?? 0,
          framesAssembledFromMultiplePackets: s.framesAssembledFromMultiplePackets ?? 0,
        };
      }
    });
  }
  const transport = {};
  const report = await pc.getStats();
  report.forEach((s) => {
    if (s.type === 'transport') {
      Object.assign(transport, { dtlsState: s.dtlsState, srtpCipher: s.srtpCipher });
      const pair = report.get(s.selectedCandidatePairId);
      if (pair) transport.remoteType = report.get(pair.remoteCandidateId)?.candidateType;
    }
  });
  return { tracks, transport, unsealed, shown: screens.report(), state: pc.connectionState };
};

let channel;
const received = [];
window.openControl = async (id) => {
  channel = pc.createDataChannel('control', { negotiated: true, id });
  channel.binaryType = 'arraybuffer';
  channel.onmessage = (event) =>
    received.push(typeof event.data === 'string' ? event.data : new TextDecoder().decode(event.data));
  channel.onopen = () => channel.send(new TextEncoder().encode('ping from the viewer'));
  return offer(pc);
};
installControlScript(pc, () => ({ viewer, computerPoint }));
window.applyAnswer = (sdp) => pc.setRemoteDescription({ type: 'answer', sdp });
window.channelState = () => ({ state: channel?.readyState ?? 'none', received });
window.connectionState = () => pc.connectionState;
