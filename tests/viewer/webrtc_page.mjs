// The viewer's side of a live session in the browser, for the interop tests: it answers the
// computer's offer, reports what it decodes per track, and opens the "control" channel with an
// offer of its own, as the viewer's page does.
const pc = new RTCPeerConnection();
const receivers = {};
pc.ontrack = (event) => {
  receivers[event.transceiver.mid] = event.receiver;
};

function gathered() {
  return new Promise((done) => {
    if (pc.iceGatheringState === 'complete') return done();
    pc.addEventListener('icegatheringstatechange', () => {
      if (pc.iceGatheringState === 'complete') done();
    });
  });
}

window.answerOffer = async (sdp) => {
  await pc.setRemoteDescription({ type: 'offer', sdp });
  await pc.setLocalDescription(await pc.createAnswer());
  // No trickle: the answer carries every candidate.
  await gathered();
  return pc.localDescription.sdp;
};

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
        };
      }
    });
  }
  const transport = {};
  (await pc.getStats()).forEach((s) => {
    if (s.type === 'transport') Object.assign(transport, { dtlsState: s.dtlsState, srtpCipher: s.srtpCipher });
    if (s.type === 'candidate-pair' && s.nominated) transport.pair = s.state;
  });
  return { tracks, transport, state: pc.connectionState };
};

let channel;
const received = [];
window.openControl = async (id) => {
  channel = pc.createDataChannel('control', { negotiated: true, id });
  channel.binaryType = 'arraybuffer';
  channel.onmessage = (event) =>
    received.push(typeof event.data === 'string' ? event.data : new TextDecoder().decode(event.data));
  channel.onopen = () => channel.send(new TextEncoder().encode('ping from the viewer'));
  await pc.setLocalDescription(await pc.createOffer());
  await gathered();
  return pc.localDescription.sdp;
};
window.applyAnswer = (sdp) => pc.setRemoteDescription({ type: 'answer', sdp });
window.channelState = () => ({ state: channel?.readyState ?? 'none', received });
window.connectionState = () => pc.connectionState;
