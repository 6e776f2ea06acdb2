#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "stream/rtc/address.h"

// STUN messages (RFC 8489) with the attributes that ICE (RFC 8445) and TURN (RFC 8656) use, and
// TURN's ChannelData framing. Pure encoding and decoding: no sockets, no clock, no state.
namespace vemlar::stream::rtc::stun {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;
using TransactionId = std::array<uint8_t, 12>;

inline constexpr uint32_t kMagicCookie = 0x2112A442;
inline constexpr size_t kHeaderSize = 20;

enum class Method : uint16_t {
  Binding = 0x001,
  Allocate = 0x003,
  Refresh = 0x004,
  Send = 0x006,
  Data = 0x007,
  CreatePermission = 0x008,
  ChannelBind = 0x009,
};

enum class Class : uint8_t { Request = 0, Indication = 1, Success = 2, Error = 3 };

// Attribute types. Plain numbers, since a decoded message may carry types we do not know.
namespace attr {
inline constexpr uint16_t kMappedAddress = 0x0001;
inline constexpr uint16_t kUsername = 0x0006;
inline constexpr uint16_t kMessageIntegrity = 0x0008;
inline constexpr uint16_t kErrorCode = 0x0009;
inline constexpr uint16_t kUnknownAttributes = 0x000A;
inline constexpr uint16_t kChannelNumber = 0x000C;
inline constexpr uint16_t kLifetime = 0x000D;
inline constexpr uint16_t kXorPeerAddress = 0x0012;
inline constexpr uint16_t kData = 0x0013;
inline constexpr uint16_t kRealm = 0x0014;
inline constexpr uint16_t kNonce = 0x0015;
inline constexpr uint16_t kXorRelayedAddress = 0x0016;
inline constexpr uint16_t kRequestedTransport = 0x0019;
inline constexpr uint16_t kXorMappedAddress = 0x0020;
inline constexpr uint16_t kPriority = 0x0024;
inline constexpr uint16_t kUseCandidate = 0x0025;
inline constexpr uint16_t kSoftware = 0x8022;
inline constexpr uint16_t kFingerprint = 0x8028;
inline constexpr uint16_t kIceControlled = 0x8029;
inline constexpr uint16_t kIceControlling = 0x802A;
}  // namespace attr

// REQUESTED-TRANSPORT's protocol number for UDP.
inline constexpr uint8_t kTransportUdp = 17;

enum class StunError {
  TooShort,
  NotStun,
  BadLength,
  BadAttribute,
  BadFingerprint,
};
std::string_view text(StunError error);

template <typename T>
using Result = core::Result<T, StunError>;

struct Attribute {
  uint16_t type = 0;
  Bytes value;  // without padding

  bool operator==(const Attribute&) const = default;
};

struct ErrorCode {
  int code = 0;  // 300 to 699
  std::string reason;

  bool operator==(const ErrorCode&) const = default;
};

struct Message {
  Method method = Method::Binding;
  Class klass = Class::Request;
  TransactionId id{};
  // In wire order. A decoded message keeps MESSAGE-INTEGRITY and FINGERPRINT here, but nothing that
  // followed MESSAGE-INTEGRITY other than FINGERPRINT: that part is not protected and is ignored.
  std::vector<Attribute> attributes;

  [[nodiscard]] static Message make(Method method, Class klass, const TransactionId& id);

  // Builders; each appends one attribute.
  Message& add(uint16_t type, ByteView value);
  Message& add_text(uint16_t type, std::string_view value);
  Message& add_u32(uint16_t type, uint32_t value);
  Message& add_u64(uint16_t type, uint64_t value);
  Message& add_flag(uint16_t type);  // an attribute with an empty value, such as USE-CANDIDATE
  // XORed with `id` as it is now: give the message its id first.
  Message& add_xor_address(uint16_t type, const Address& address);
  Message& add_error(int code, std::string_view reason);
  Message& add_requested_transport(uint8_t protocol = kTransportUdp);
  Message& add_channel_number(uint16_t channel);

  // Readers of the first attribute of a type. Nothing when it is absent or malformed.
  [[nodiscard]] const Attribute* find(uint16_t type) const;
  [[nodiscard]] bool has(uint16_t type) const { return find(type) != nullptr; }
  [[nodiscard]] std::optional<std::string> text(uint16_t type) const;
  [[nodiscard]] std::optional<uint32_t> u32(uint16_t type) const;
  [[nodiscard]] std::optional<uint64_t> u64(uint16_t type) const;
  [[nodiscard]] std::optional<Address> xor_address(uint16_t type) const;
  [[nodiscard]] std::optional<Address> mapped_address() const;  // the plain MAPPED-ADDRESS
  [[nodiscard]] std::optional<ErrorCode> error() const;
  [[nodiscard]] std::optional<uint16_t> channel_number() const;
  [[nodiscard]] std::optional<uint8_t> requested_transport() const;
  [[nodiscard]] std::optional<ByteView> data() const;  // the DATA attribute

  bool operator==(const Message&) const = default;
};

// The wire form. MESSAGE-INTEGRITY and FINGERPRINT in `message.attributes` are left out and made
// anew: MESSAGE-INTEGRITY (HMAC-SHA1) when `integrity_key` is not empty, then FINGERPRINT when
// asked for.
[[nodiscard]] Bytes encode(const Message& message, ByteView integrity_key = {},
                           bool fingerprint = false);

// Reads one whole message: the header, every attribute's bounds and a FINGERPRINT, if present,
// which must be last and right. Integrity is checked separately, since only the caller knows the
// key.
[[nodiscard]] Result<Message> decode(ByteView bytes);

// Whether the message in `bytes` (which `decode` accepted) carries a MESSAGE-INTEGRITY that
// `key` produced. False when it carries none.
[[nodiscard]] bool check_integrity(ByteView bytes, ByteView key);

// The header test used to tell STUN from DTLS, RTP and ChannelData on a shared socket: top two
// bits zero, the magic cookie, and a length that is a multiple of four and fits.
[[nodiscard]] bool looks_like_stun(ByteView bytes);

// The long-term credential key: MD5 of "username:realm:password". The texts are taken as given
// (no SASLprep); our credentials are ASCII.
[[nodiscard]] Bytes long_term_key(std::string_view username, std::string_view realm,
                                  std::string_view password);

// The short-term key of ICE is the password's bytes.
[[nodiscard]] ByteView short_term_key(std::string_view password);

// A fresh random transaction id.
[[nodiscard]] TransactionId new_transaction_id();

// CRC-32 (ISO HDLC, as zlib's), exposed for FINGERPRINT's tests.
[[nodiscard]] uint32_t crc32(ByteView bytes);

// TURN ChannelData (RFC 8656 12.4): a channel number in 0x4000..0x4FFF, the length, the data.
inline constexpr uint16_t kMinChannel = 0x4000;
inline constexpr uint16_t kMaxChannel = 0x4FFF;

struct ChannelData {
  uint16_t channel = 0;
  ByteView data;  // refers into the bytes it was decoded from
};

// Over TCP a ChannelData message is padded to a multiple of four; over UDP it need not be.
[[nodiscard]] Bytes encode_channel_data(uint16_t channel, ByteView data, bool pad = true);
// Reads one ChannelData message; `bytes` may carry padding after it.
[[nodiscard]] std::optional<ChannelData> decode_channel_data(ByteView bytes);
[[nodiscard]] bool looks_like_channel_data(ByteView bytes);

// Cuts a TCP byte stream from a TURN server into whole STUN and ChannelData messages.
class StreamFramer {
 public:
  // A stream that holds something other than these two kinds cannot be resynchronised: the
  // connection is broken and must be closed.
  enum class Status { Ok, Broken };

  void feed(ByteView bytes);

  // The next whole message (a STUN message, or a ChannelData message without its padding), or
  // nothing until more bytes arrive. Once Broken, it stays so and gives nothing.
  [[nodiscard]] std::optional<Bytes> next();

  [[nodiscard]] Status status() const { return status_; }
  [[nodiscard]] size_t buffered() const { return buffer_.size() - start_; }

 private:
  Bytes buffer_;
  size_t start_ = 0;
  Status status_ = Status::Ok;
};

}  // namespace vemlar::stream::rtc::stun
