// Reads arbitrary bytes as a STUN message, a ChannelData message and a TCP stream of both.

#include "core/panic.h"
#include "stream/rtc/stun.h"

namespace vemlar::stream::rtc::stun {
namespace {

void read_message(ByteView bytes) {
  const auto message = decode(bytes);
  (void)check_integrity(bytes, short_term_key("key"));
  if (message) {
    // What we read, we can write again, and it reads back the same.
    VEMLAR_CHECK(looks_like_stun(bytes));
    const auto again = decode(encode(*message, short_term_key("key"), true));
    VEMLAR_CHECK(again.has_value());
    VEMLAR_CHECK(again->method == message->method && again->klass == message->klass);
    for (const uint16_t type :
         {attr::kXorMappedAddress, attr::kXorPeerAddress, attr::kXorRelayedAddress}) {
      VEMLAR_CHECK(again->xor_address(type) == message->xor_address(type));
    }
    VEMLAR_CHECK(again->error() == message->error());
    VEMLAR_CHECK(again->text(attr::kUsername) == message->text(attr::kUsername));
  }
  if (const auto channel = decode_channel_data(bytes)) {
    VEMLAR_CHECK(channel->data.size() + 4 <= bytes.size());
  }
}

void read_stream(ByteView bytes) {
  // Split at an input-chosen point, so messages straddle reads.
  const size_t cut = bytes.empty() ? 0 : bytes[0] % (bytes.size() + 1);
  StreamFramer framer;
  size_t handed_on = 0;
  for (const ByteView part : {bytes.first(cut), bytes.subspan(cut)}) {
    framer.feed(part);
    while (const auto m = framer.next()) {
      VEMLAR_CHECK(looks_like_channel_data(*m) || m->size() >= kHeaderSize);
      handed_on += m->size();
    }
  }
  VEMLAR_CHECK(handed_on + framer.buffered() <= bytes.size());
}

}  // namespace
}  // namespace vemlar::stream::rtc::stun

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vemlar::stream::rtc::stun::read_message({data, size});
  vemlar::stream::rtc::stun::read_stream({data, size});
  return 0;
}
