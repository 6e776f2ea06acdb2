// Hands arbitrary bytes to an allocated TURN client as if the server's stream carried them.

#include "core/panic.h"
#include "stream/rtc/turn.h"

namespace vemlar::stream::rtc {
namespace {

const Address kRelayed = *Address::parse("203.0.113.7:49152");
const Address kPeer = *Address::parse("198.51.100.2:40000");

void answer(TurnClient& client, bool challenge) {
  const auto raw = client.poll_transmit();
  VEMLAR_CHECK(raw.has_value());
  const auto request = stun::decode(*raw).value();
  auto reply = stun::Message::make(
      request.method, challenge ? stun::Class::Error : stun::Class::Success, request.id);
  if (challenge) {
    reply.add_error(401, "Unauthorized").add_text(stun::attr::kRealm, "r");
    reply.add_text(stun::attr::kNonce, "n");
  } else {
    reply.add_xor_address(stun::attr::kXorRelayedAddress, kRelayed);
  }
  const auto key = challenge ? stun::Bytes{} : stun::long_term_key("u", "r", "p");
  (void)client.handle_input(stun::encode(reply, key, true), {});
}

void feed(stun::ByteView bytes) {
  TurnClient client(TurnConfig{"u", "p"});
  client.allocate(kPeer, kPeer, {});
  answer(client, true);
  answer(client, false);
  VEMLAR_CHECK(client.allocated());
  VEMLAR_CHECK(client.create_permission(kPeer, {}));
  while (client.poll_event()) {
  }

  // Split at an input-chosen point, so messages straddle reads.
  const size_t cut = bytes.empty() ? 0 : bytes[0] % (bytes.size() + 1);
  size_t delivered = 0;
  for (const auto part : {bytes.first(cut), bytes.subspan(cut)}) {
    for (auto data = client.handle_input(part, {}); data; data = client.poll_peer_data()) {
      delivered += data->data.size();
    }
  }
  VEMLAR_CHECK(delivered <= bytes.size());
  // Nobody can answer a request whose id they cannot know: the only way out of the allocation is
  // a stream that cannot be framed.
  bool broken = false;
  while (const auto event = client.poll_event()) {
    broken = broken || event->kind == TurnEvent::Kind::StreamBroken;
  }
  VEMLAR_CHECK(client.allocated() != broken);
  VEMLAR_CHECK(client.relayed_address() == kRelayed);
}

}  // namespace
}  // namespace vemlar::stream::rtc

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vemlar::stream::rtc::feed({data, size});
  return 0;
}
