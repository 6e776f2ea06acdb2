#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/result.h"

// End-to-end sealing of what a live session sends to the viewer: H.264 slices, still pictures and
// control messages. Only the viewer, who holds the other half of the key agreement, can open them;
// relays and the WebRTC transport carry ciphertext.
namespace vemlar::stream::e2ee {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

enum class CryptoError {
  OpenSsl,
  NotAPoint,
  ShortKey,
  ShortSalt,
  Counter,
  Prefix,
  BadUnit,
  ShortMessage,
  Replayed,
  DidNotOpen,
};
std::string_view text(CryptoError error);

template <typename T>
using Result = core::Result<T, CryptoError>;

// One direction's key and nonce prefix, as a key agreement gives them. Wiped when dropped.
struct Derived {
  std::array<uint8_t, 32> key{};
  std::array<uint8_t, 4> prefix{};

  Derived() = default;
  Derived(const Derived&) = default;
  Derived& operator=(const Derived&) = default;
  ~Derived();
};

// The computer's ephemeral P-256 key pair for one session.
class KeyPair {
 public:
  [[nodiscard]] static Result<KeyPair> generate();

  KeyPair(KeyPair&&) noexcept;
  KeyPair& operator=(KeyPair&&) noexcept;
  ~KeyPair();

  // SEC 1 uncompressed: 0x04, X, Y (65 bytes). What the viewer is sent.
  const Bytes& public_point() const { return public_point_; }

  // ECDH with the viewer's point, then HKDF-SHA256 with salt SHA-256(peer point ‖ own point).
  [[nodiscard]] Result<Derived> derive(ByteView peer_point, std::string_view key_label,
                                       std::string_view prefix_label) const;

 private:
  struct Key;
  KeyPair(std::unique_ptr<Key> key, Bytes public_point);

  std::unique_ptr<Key> key_;
  Bytes public_point_;
};

// One NAL unit of an Annex B frame: where its start code begins, where its header byte is, and
// where the next unit's start code (or the frame's end) is.
struct Unit {
  size_t start = 0;
  size_t body = 0;
  size_t end = 0;
  friend bool operator==(const Unit&, const Unit&) = default;
};
std::vector<Unit> units(ByteView frame);

// The sealing state of one direction and purpose: a key, a nonce prefix and a counter that only
// grows. Not locked: the owner shares it behind its own mutex.
class Sealer {
 public:
  explicit Sealer(const Derived& derived, uint64_t counter = 0);
  Sealer(const Sealer&) = delete;
  Sealer& operator=(const Sealer&) = delete;
  Sealer(Sealer&&) noexcept = default;
  Sealer& operator=(Sealer&&) noexcept = default;
  ~Sealer();

  // Seals every slice unit of one access unit, keeping its start code, its NAL header and `clear`
  // further bytes in the clear (the AAD) so that the packetiser and the viewer's decoder still see
  // a slice. Parameter sets, SEI and other units pass unchanged.
  [[nodiscard]] Result<Bytes> seal_frame(ByteView frame, size_t clear);
  // header ‖ counter ‖ ciphertext ‖ tag: exactly 27 bytes more than the picture.
  [[nodiscard]] Result<Bytes> seal_jpeg(uint8_t screen, ByteView picture);

  uint64_t counter() const { return counter_; }

 private:
  [[nodiscard]] Result<uint64_t> next();

  uint64_t counter_ = 0;
  std::array<uint8_t, 32> key_{};
  std::array<uint8_t, 4> prefix_{};
};

// Both directions of the control channel, owned by the control thread.
class ControlKeys {
 public:
  ControlKeys(const Derived& receive, const Derived& send);
  ControlKeys(const ControlKeys&) = delete;
  ControlKeys& operator=(const ControlKeys&) = delete;
  ~ControlKeys();

  // counter ‖ ciphertext ‖ tag: the message length + 24 bytes.
  [[nodiscard]] Result<Bytes> seal(ByteView message);
  // Refuses an envelope whose counter is not above the last accepted one; a failed open changes
  // nothing.
  [[nodiscard]] Result<Bytes> open(ByteView envelope);

  uint64_t send_counter() const { return send_counter_; }
  uint64_t last_accepted() const { return last_accepted_; }

 private:
  uint64_t send_counter_ = 0;
  uint64_t last_accepted_ = 0;
  std::array<uint8_t, 32> receive_key_{};
  std::array<uint8_t, 4> receive_prefix_{};
  std::array<uint8_t, 32> send_key_{};
  std::array<uint8_t, 4> send_prefix_{};
};

[[nodiscard]] Result<std::array<uint8_t, 32>> hmac(ByteView key, ByteView data);
// The first block of HKDF-Expand: HMAC-SHA256(prk, label ‖ 0x01).
[[nodiscard]] Result<std::array<uint8_t, 32>> hkdf_expand(ByteView prk, std::string_view label);

}  // namespace vemlar::stream::e2ee
