#include "stream/rtc/stun.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstring>

#include "core/random.h"

namespace vemlar::stream::rtc::stun {
namespace {

constexpr uint32_t kFingerprintXor = 0x5354554E;
constexpr size_t kIntegritySize = 20;

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t get32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, static_cast<uint16_t>(v >> 16));
  put16(p + 2, static_cast<uint16_t>(v));
}
void append16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void append32(Bytes& out, uint32_t v) {
  append16(out, static_cast<uint16_t>(v >> 16));
  append16(out, static_cast<uint16_t>(v));
}

size_t padded(size_t n) { return (n + 3) & ~size_t{3}; }

uint16_t message_type(Method method, Class klass) {
  const auto m = static_cast<uint16_t>(method);
  const auto c = static_cast<uint16_t>(klass);
  return static_cast<uint16_t>((m & 0x000F) | ((m & 0x0070) << 1) | ((m & 0x0F80) << 2) |
                               ((c & 1) << 4) | ((c & 2) << 7));
}

void split_type(uint16_t type, Method& method, Class& klass) {
  klass = static_cast<Class>(((type >> 4) & 1) | ((type >> 7) & 2));
  method = static_cast<Method>((type & 0x000F) | ((type >> 1) & 0x0070) | ((type >> 2) & 0x0F80));
}

std::array<uint8_t, kIntegritySize> hmac_sha1(ByteView key, ByteView data) {
  std::array<uint8_t, kIntegritySize> mac{};
  unsigned len = 0;
  // A zero-length key still needs a valid pointer.
  static const uint8_t kEmpty = 0;
  HMAC(EVP_sha1(), key.empty() ? &kEmpty : key.data(), static_cast<int>(key.size()), data.data(),
       data.size(), mac.data(), &len);
  return mac;
}

// Where the attributes sit in a message whose header and bounds `decode` has accepted.
struct Layout {
  std::optional<size_t> integrity;    // offset of MESSAGE-INTEGRITY's header
  std::optional<size_t> fingerprint;  // offset of FINGERPRINT's header
};

constexpr std::array<uint32_t, 256> kCrcTable = [] {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}();

Address xor_with(const Address& in, const TransactionId& id) {
  Address out = in;
  out.port = static_cast<uint16_t>(in.port ^ (kMagicCookie >> 16));
  uint8_t mask[16];
  put32(mask, kMagicCookie);
  std::memcpy(mask + 4, id.data(), id.size());
  for (size_t i = 0; i < in.ip_size(); ++i) out.ip[i] = static_cast<uint8_t>(in.ip[i] ^ mask[i]);
  return out;
}

std::optional<Address> read_address(ByteView v) {
  if (v.size() < 4) return std::nullopt;
  const uint8_t family = v[1];
  const uint16_t port = get16(&v[2]);
  if (family == 0x01 && v.size() == 8) {
    return Address::v4({v[4], v[5], v[6], v[7]}, port);
  }
  if (family == 0x02 && v.size() == 20) {
    std::array<uint8_t, 16> ip{};
    std::memcpy(ip.data(), &v[4], 16);
    return Address::v6(ip, port);
  }
  return std::nullopt;
}

}  // namespace

std::string_view text(StunError error) {
  switch (error) {
    case StunError::TooShort:
      return "STUN message too short";
    case StunError::NotStun:
      return "not a STUN message";
    case StunError::BadLength:
      return "STUN message length does not match";
    case StunError::BadAttribute:
      return "malformed STUN attribute";
    case StunError::BadFingerprint:
      return "STUN fingerprint does not match";
  }
  return "STUN error";
}

Message Message::make(Method method, Class klass, const TransactionId& id) {
  Message m;
  m.method = method;
  m.klass = klass;
  m.id = id;
  return m;
}

Message& Message::add(uint16_t type, ByteView value) {
  attributes.push_back({type, Bytes(value.begin(), value.end())});
  return *this;
}

Message& Message::add_text(uint16_t type, std::string_view value) {
  return add(type, {reinterpret_cast<const uint8_t*>(value.data()), value.size()});
}

Message& Message::add_u32(uint16_t type, uint32_t value) {
  uint8_t b[4];
  put32(b, value);
  return add(type, b);
}

Message& Message::add_u64(uint16_t type, uint64_t value) {
  uint8_t b[8];
  put32(b, static_cast<uint32_t>(value >> 32));
  put32(b + 4, static_cast<uint32_t>(value));
  return add(type, b);
}

Message& Message::add_flag(uint16_t type) { return add(type, {}); }

Message& Message::add_xor_address(uint16_t type, const Address& address) {
  const Address x = xor_with(address, id);
  Bytes v{0, static_cast<uint8_t>(address.is_v4() ? 0x01 : 0x02)};
  append16(v, x.port);
  v.insert(v.end(), x.ip.begin(), x.ip.begin() + static_cast<ptrdiff_t>(x.ip_size()));
  return add(type, v);
}

Message& Message::add_error(int code, std::string_view reason) {
  Bytes v{0, 0, static_cast<uint8_t>((code / 100) & 0x07), static_cast<uint8_t>(code % 100)};
  v.insert(v.end(), reason.begin(), reason.end());
  return add(attr::kErrorCode, v);
}

Message& Message::add_requested_transport(uint8_t protocol) {
  const uint8_t v[4] = {protocol, 0, 0, 0};
  return add(attr::kRequestedTransport, v);
}

Message& Message::add_channel_number(uint16_t channel) {
  uint8_t v[4] = {0, 0, 0, 0};
  put16(v, channel);
  return add(attr::kChannelNumber, v);
}

const Attribute* Message::find(uint16_t type) const {
  const auto it = std::find_if(attributes.begin(), attributes.end(),
                               [type](const Attribute& a) { return a.type == type; });
  return it == attributes.end() ? nullptr : &*it;
}

std::optional<std::string> Message::text(uint16_t type) const {
  const Attribute* a = find(type);
  if (a == nullptr) return std::nullopt;
  return std::string(a->value.begin(), a->value.end());
}

std::optional<uint32_t> Message::u32(uint16_t type) const {
  const Attribute* a = find(type);
  if (a == nullptr || a->value.size() != 4) return std::nullopt;
  return get32(a->value.data());
}

std::optional<uint64_t> Message::u64(uint16_t type) const {
  const Attribute* a = find(type);
  if (a == nullptr || a->value.size() != 8) return std::nullopt;
  return (uint64_t{get32(a->value.data())} << 32) | get32(a->value.data() + 4);
}

std::optional<Address> Message::xor_address(uint16_t type) const {
  const Attribute* a = find(type);
  if (a == nullptr) return std::nullopt;
  const auto raw = read_address(a->value);
  if (!raw) return std::nullopt;
  return xor_with(*raw, id);
}

std::optional<Address> Message::mapped_address() const {
  const Attribute* a = find(attr::kMappedAddress);
  if (a == nullptr) return std::nullopt;
  return read_address(a->value);
}

std::optional<ErrorCode> Message::error() const {
  const Attribute* a = find(attr::kErrorCode);
  if (a == nullptr || a->value.size() < 4) return std::nullopt;
  const int klass = a->value[2] & 0x07;
  const int number = a->value[3];
  if (klass < 3 || klass > 6 || number > 99) return std::nullopt;
  return ErrorCode{klass * 100 + number, std::string(a->value.begin() + 4, a->value.end())};
}

std::optional<uint16_t> Message::channel_number() const {
  const Attribute* a = find(attr::kChannelNumber);
  if (a == nullptr || a->value.size() != 4) return std::nullopt;
  return get16(a->value.data());
}

std::optional<uint8_t> Message::requested_transport() const {
  const Attribute* a = find(attr::kRequestedTransport);
  if (a == nullptr || a->value.size() != 4) return std::nullopt;
  return a->value[0];
}

std::optional<ByteView> Message::data() const {
  const Attribute* a = find(attr::kData);
  if (a == nullptr) return std::nullopt;
  return ByteView(a->value);
}

Bytes encode(const Message& message, ByteView integrity_key, bool fingerprint) {
  Bytes out(kHeaderSize);
  put16(out.data(), message_type(message.method, message.klass));
  put32(out.data() + 4, kMagicCookie);
  std::memcpy(out.data() + 8, message.id.data(), message.id.size());
  for (const Attribute& a : message.attributes) {
    if (a.type == attr::kMessageIntegrity || a.type == attr::kFingerprint) continue;
    append16(out, a.type);
    append16(out, static_cast<uint16_t>(a.value.size()));
    out.insert(out.end(), a.value.begin(), a.value.end());
    out.resize(padded(out.size()), 0);
  }
  // The length field always counts up to the end of the attribute being protected.
  if (!integrity_key.empty()) {
    put16(out.data() + 2, static_cast<uint16_t>(out.size() - kHeaderSize + 4 + kIntegritySize));
    const auto mac = hmac_sha1(integrity_key, out);
    append16(out, attr::kMessageIntegrity);
    append16(out, kIntegritySize);
    out.insert(out.end(), mac.begin(), mac.end());
  }
  if (fingerprint) {
    put16(out.data() + 2, static_cast<uint16_t>(out.size() - kHeaderSize + 8));
    const uint32_t crc = crc32(out) ^ kFingerprintXor;
    append16(out, attr::kFingerprint);
    append16(out, 4);
    append32(out, crc);
  }
  put16(out.data() + 2, static_cast<uint16_t>(out.size() - kHeaderSize));
  return out;
}

namespace {

Result<Layout> scan(ByteView bytes, Message* into) {
  if (bytes.size() < kHeaderSize) return core::fail(StunError::TooShort);
  if ((bytes[0] & 0xC0) != 0 || get32(&bytes[4]) != kMagicCookie) {
    return core::fail(StunError::NotStun);
  }
  const size_t length = get16(&bytes[2]);
  if (length % 4 != 0 || kHeaderSize + length != bytes.size()) {
    return core::fail(StunError::BadLength);
  }
  Layout layout;
  size_t at = kHeaderSize;
  while (at < bytes.size()) {
    if (layout.fingerprint) return core::fail(StunError::BadAttribute);  // FINGERPRINT is last
    if (bytes.size() - at < 4) return core::fail(StunError::BadAttribute);
    const uint16_t type = get16(&bytes[at]);
    const size_t len = get16(&bytes[at + 2]);
    if (padded(len) > bytes.size() - at - 4) return core::fail(StunError::BadAttribute);
    const ByteView value = bytes.subspan(at + 4, len);
    const bool after_integrity = layout.integrity.has_value();
    if (type == attr::kMessageIntegrity) {
      if (len != kIntegritySize) return core::fail(StunError::BadAttribute);
      if (!after_integrity) layout.integrity = at;
    } else if (type == attr::kFingerprint) {
      if (len != 4) return core::fail(StunError::BadAttribute);
      layout.fingerprint = at;
    }
    if (into != nullptr && (!after_integrity || type == attr::kFingerprint)) {
      into->attributes.push_back({type, Bytes(value.begin(), value.end())});
    }
    at += 4 + padded(len);
  }
  if (layout.fingerprint) {
    // The CRC covers everything before the attribute, with the length as it stands (FINGERPRINT
    // is last, so the length field already counts it).
    const uint32_t want = get32(&bytes[*layout.fingerprint + 4]);
    if ((crc32(bytes.first(*layout.fingerprint)) ^ kFingerprintXor) != want) {
      return core::fail(StunError::BadFingerprint);
    }
  }
  return layout;
}

}  // namespace

Result<Message> decode(ByteView bytes) {
  Message m;
  auto layout = scan(bytes, &m);
  if (!layout) return core::fail(layout.error());
  split_type(get16(bytes.data()), m.method, m.klass);
  std::memcpy(m.id.data(), &bytes[8], m.id.size());
  return m;
}

bool check_integrity(ByteView bytes, ByteView key) {
  const auto layout = scan(bytes, nullptr);
  if (!layout || !layout->integrity) return false;
  const size_t at = *layout->integrity;
  Bytes covered(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(at));
  put16(covered.data() + 2, static_cast<uint16_t>(at - kHeaderSize + 4 + kIntegritySize));
  const auto mac = hmac_sha1(key, covered);
  return CRYPTO_memcmp(mac.data(), &bytes[at + 4], kIntegritySize) == 0;
}

bool looks_like_stun(ByteView bytes) {
  if (bytes.size() < kHeaderSize || (bytes[0] & 0xC0) != 0) return false;
  if (get32(&bytes[4]) != kMagicCookie) return false;
  const size_t length = get16(&bytes[2]);
  return length % 4 == 0 && kHeaderSize + length <= bytes.size();
}

Bytes long_term_key(std::string_view username, std::string_view realm, std::string_view password) {
  std::string input;
  input.reserve(username.size() + realm.size() + password.size() + 2);
  input.append(username).append(":").append(realm).append(":").append(password);
  Bytes key(16);
  unsigned len = 0;
  EVP_Digest(input.data(), input.size(), key.data(), &len, EVP_md5(), nullptr);
  key.resize(len);
  return key;
}

ByteView short_term_key(std::string_view password) {
  return {reinterpret_cast<const uint8_t*>(password.data()), password.size()};
}

TransactionId new_transaction_id() {
  TransactionId id{};
  if (!core::fill_random(id)) {
    // The kernel's generator does not fail in practice; ids need only be unpredictable enough.
    const uint64_t a = core::random_u64();
    const uint64_t b = core::random_u64();
    std::memcpy(id.data(), &a, 8);
    std::memcpy(id.data() + 8, &b, 4);
  }
  return id;
}

uint32_t crc32(ByteView bytes) {
  uint32_t c = 0xFFFFFFFFu;
  for (const uint8_t b : bytes) c = kCrcTable[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

Bytes encode_channel_data(uint16_t channel, ByteView data, bool pad) {
  Bytes out;
  out.reserve(4 + padded(data.size()));
  append16(out, channel);
  append16(out, static_cast<uint16_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  if (pad) out.resize(padded(out.size()), 0);
  return out;
}

bool looks_like_channel_data(ByteView bytes) {
  if (bytes.size() < 4) return false;
  const uint16_t channel = get16(bytes.data());
  return channel >= kMinChannel && channel <= kMaxChannel;
}

std::optional<ChannelData> decode_channel_data(ByteView bytes) {
  if (!looks_like_channel_data(bytes)) return std::nullopt;
  const size_t len = get16(&bytes[2]);
  if (len > bytes.size() - 4) return std::nullopt;
  return ChannelData{get16(bytes.data()), bytes.subspan(4, len)};
}

void StreamFramer::feed(ByteView bytes) {
  if (status_ == Status::Broken) return;
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::optional<Bytes> StreamFramer::next() {
  if (status_ == Status::Broken) return std::nullopt;
  const ByteView rest = ByteView(buffer_).subspan(start_);
  if (rest.size() < 4) return std::nullopt;
  const uint16_t first = get16(rest.data());
  const size_t length = get16(&rest[2]);
  size_t total = 0;  // what the message takes of the stream
  size_t keep = 0;   // what is handed on
  if ((rest[0] & 0xC0) == 0) {
    if (length % 4 != 0 || (rest.size() >= 8 && get32(&rest[4]) != kMagicCookie)) {
      status_ = Status::Broken;
      return std::nullopt;
    }
    total = keep = kHeaderSize + length;
  } else if (first >= kMinChannel && first <= kMaxChannel) {
    keep = 4 + length;
    total = padded(keep);
  } else {
    status_ = Status::Broken;
    return std::nullopt;
  }
  if (rest.size() < total) return std::nullopt;
  Bytes message(rest.begin(), rest.begin() + static_cast<ptrdiff_t>(keep));
  start_ += total;
  // Keep the buffer from growing without end on a long-lived connection.
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ > 65536) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(start_));
    start_ = 0;
  }
  return message;
}

}  // namespace vemlar::stream::rtc::stun
