// Reads arbitrary bytes as an RTCP compound packet, and as any datagram on the shared socket.

#include "core/panic.h"
#include "stream/rtc/rtp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vemlar::stream::rtc;
  ByteView bytes(data, size);
  (void)classify(bytes);
  if (auto fb = rtcp::parse(bytes)) {
    // Whatever is read stays within what the packet could hold.
    size_t reported = 0;
    for (const auto& n : fb->nacks) reported += n.sequences.size();
    VEMLAR_CHECK(reported <= size * 17 / 4);
    for (const auto& t : fb->twcc) VEMLAR_CHECK(t.packets.size() <= 65535);
  }
  return 0;
}
