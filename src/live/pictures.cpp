#include "live/pictures.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "stream/e2ee_labels.h"
#include "upload/client.h"

namespace vemlar::live {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

struct SipState {
  uint64_t v0 = 0x736f6d6570736575ULL;
  uint64_t v1 = 0x646f72616e646f6dULL;
  uint64_t v2 = 0x6c7967656e657261ULL;
  uint64_t v3 = 0x7465646279746573ULL;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void absorb(uint64_t word) {
    v3 ^= word;
    round();
    v0 ^= word;
  }
};

uint64_t little_endian(const uint8_t* bytes, size_t count) {
  uint64_t word = 0;
  for (size_t i = 0; i < count; ++i) word |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  return word;
}

// Keys of zero: v0..v3 are the constants themselves.
uint64_t siphash13(std::span<const uint8_t> message) {
  SipState state;
  const size_t whole = message.size() / 8 * 8;
  for (size_t i = 0; i < whole; i += 8) state.absorb(little_endian(message.data() + i, 8));
  uint64_t last = static_cast<uint64_t>(message.size() & 0xff) << 56;
  last |= little_endian(message.data() + whole, message.size() - whole);
  state.absorb(last);
  state.v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) state.round();
  return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

core::Task<> send_pictures(upload::DeviceClient client, std::string view_id,
                           Channel<Outgoing>::Receiver pictures, Channel<Sent>::Sender reports) {
  while (true) {
    std::optional<Outgoing> next = co_await pictures.receive();
    if (!next) co_return;
    const upload::DeviceClient::Picture picture{.display = next->display, .sealed = next->sealed};
    std::optional<std::string> key = next->key_text;
    upload::Result<upload::LiveAnswer> result =
        co_await client.live_send(view_id, picture, std::move(key));
    Sent sent{.result = std::move(result), .display = next->display, .watching = client.watching()};
    if (!co_await reports.send(std::move(sent))) co_return;
  }
}

}  // namespace

std::optional<std::string> base64url_decode(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() * 3 / 4);
  uint32_t buffer = 0;
  int bits = 0;
  for (const char c : text) {
    const int value = sextet(c);
    if (value < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  // The unused low bits of the last character must be zero, or two texts would read the same.
  if ((buffer & ((1U << bits) - 1)) != 0) return std::nullopt;
  return bytes;
}

std::string base64url_encode(std::span<const uint8_t> bytes) {
  std::string text;
  text.reserve((bytes.size() * 4 + 2) / 3);
  uint32_t buffer = 0;
  int bits = 0;
  for (const uint8_t byte : bytes) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      text.push_back(kAlphabet[(buffer >> bits) & 0x3f]);
    }
  }
  if (bits > 0) text.push_back(kAlphabet[(buffer << (6 - bits)) & 0x3f]);
  return text;
}

std::optional<JpegSeal> JpegSeal::make(std::string_view viewer_key) {
  const std::optional<std::string> point = base64url_decode(viewer_key);
  if (!point) return std::nullopt;
  auto pair = stream::e2ee::KeyPair::generate();
  if (!pair) return std::nullopt;
  const stream::e2ee::ByteView peer(reinterpret_cast<const uint8_t*>(point->data()), point->size());
  const auto derived =
      pair->derive(peer, stream::e2ee::labels::kMediaKey, stream::e2ee::labels::kMediaPrefix);
  if (!derived) return std::nullopt;
  return JpegSeal(base64url_encode(pair->public_point()), stream::e2ee::Sealer(*derived));
}

stream::e2ee::Result<stream::e2ee::Bytes> JpegSeal::seal(uint8_t display, std::string_view jpeg) {
  return sealer_.seal_jpeg(display, {reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size()});
}

uint64_t digest(std::string_view bytes) {
  std::vector<uint8_t> message(8 + bytes.size());
  const uint64_t length = bytes.size();
  for (size_t i = 0; i < 8; ++i) message[i] = static_cast<uint8_t>(length >> (8 * i));
  std::memcpy(message.data() + 8, bytes.data(), bytes.size());
  return siphash13(message);
}

std::vector<Candidate> Changes::to_send(const std::vector<capture::CapturedFrame>& frames) const {
  std::vector<Candidate> changed;
  for (size_t i = 0; i < frames.size() && i < kMaxDisplays; ++i) {
    const auto display = static_cast<uint8_t>(i);
    const auto last = digests_.find(display);
    if (last != digests_.end() && last->second == digest(frames[i].jpeg)) continue;
    changed.push_back({display, frames[i].jpeg});
  }
  return changed;
}

std::vector<Candidate> for_the_viewer(std::vector<Candidate> candidates,
                                      std::optional<uint8_t> watched, bool others_allowed) {
  if (!watched) return candidates;
  std::stable_partition(candidates.begin(), candidates.end(),
                        [&](const Candidate& c) { return c.display == *watched; });
  if (!others_allowed) std::erase_if(candidates, [&](const Candidate& c) { return c.display != *watched; });
  return candidates;
}

std::optional<SenderEnds> spawn_sender(runtime::Application& app, const Ctx& ctx,
                                       std::string view_id) {
  auto client = upload::DeviceClient::create(app.async, ctx.api_base, ctx.credential);
  if (!client) return std::nullopt;
  auto [outgoing, pictures] = Channel<Outgoing>::make(2);
  auto [reports_in, reports] = Channel<Sent>::make(8);
  app.async.spawn(send_pictures(std::move(*client), std::move(view_id), std::move(pictures),
                                std::move(reports_in)));
  return SenderEnds{std::move(outgoing), std::move(reports)};
}

}  // namespace vemlar::live
