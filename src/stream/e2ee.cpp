#include "stream/e2ee.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/sha.h>

#include <limits>

#include "stream/e2ee_labels.h"

namespace vemlar::stream::e2ee {

std::string_view text(CryptoError error) {
  switch (error) {
    case CryptoError::OpenSsl:
      return "openssl";
    case CryptoError::NotAPoint:
      return "not a P-256 point";
    case CryptoError::ShortKey:
      return "short key";
    case CryptoError::ShortSalt:
      return "short salt";
    case CryptoError::Counter:
      return "counter";
    case CryptoError::Prefix:
      return "prefix";
    case CryptoError::BadUnit:
      return "bad unit";
    case CryptoError::ShortMessage:
      return "short message";
    case CryptoError::Replayed:
      return "replayed";
    case CryptoError::DidNotOpen:
      return "did not open";
  }
  return "openssl";
}

namespace {

constexpr size_t kTag = 16;

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct GroupFree {
  void operator()(EC_GROUP* group) const { EC_GROUP_free(group); }
};
struct PointFree {
  void operator()(EC_POINT* point) const { EC_POINT_free(point); }
};
struct ParamBldFree {
  void operator()(OSSL_PARAM_BLD* bld) const { OSSL_PARAM_BLD_free(bld); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Drops whatever OpenSSL queued on this thread's error stack: its details are not reported.
CryptoError openssl_failed() {
  ERR_clear_error();
  return CryptoError::OpenSsl;
}

std::array<uint8_t, 12> nonce_of(const std::array<uint8_t, 4>& prefix, uint64_t counter) {
  std::array<uint8_t, 12> nonce{};
  std::copy(prefix.begin(), prefix.end(), nonce.begin());
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<uint8_t>(counter >> (56 - 8 * i));
  return nonce;
}

void put_u64(Bytes& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(value >> (56 - 8 * i)));
}

uint64_t get_u64(const uint8_t* bytes) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | bytes[i];
  return value;
}

// AES-256-GCM of `plain` with `aad`; the ciphertext goes to `out`, then the 16-byte tag.
Result<void> gcm_seal(const std::array<uint8_t, 32>& key, const std::array<uint8_t, 12>& nonce,
                      ByteView aad, ByteView plain, uint8_t* out, uint8_t* tag) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1)
    return core::fail(openssl_failed());
  if (!aad.empty() &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1)
    return core::fail(openssl_failed());
  if (!plain.empty() &&
      EVP_EncryptUpdate(ctx.get(), out, &len, plain.data(), static_cast<int>(plain.size())) != 1)
    return core::fail(openssl_failed());
  if (EVP_EncryptFinal_ex(ctx.get(), out + plain.size(), &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag, tag) != 1)
    return core::fail(openssl_failed());
  return {};
}

Result<Bytes> gcm_open(const std::array<uint8_t, 32>& key, const std::array<uint8_t, 12>& nonce,
                       ByteView aad, ByteView sealed, ByteView tag) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  Bytes plain(sealed.size());
  int len = 0;
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1)
    return core::fail(openssl_failed());
  if (!aad.empty() &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1)
    return core::fail(openssl_failed());
  if (!sealed.empty() && EVP_DecryptUpdate(ctx.get(), plain.data(), &len, sealed.data(),
                                           static_cast<int>(sealed.size())) != 1)
    return core::fail(openssl_failed());
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag,
                          const_cast<uint8_t*>(tag.data())) != 1)
    return core::fail(openssl_failed());
  if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + plain.size(), &len) != 1) {
    ERR_clear_error();
    OPENSSL_cleanse(plain.data(), plain.size());
    return core::fail(CryptoError::DidNotOpen);
  }
  return plain;
}

// Appends `bytes` to `out` with H.264 emulation prevention, `zeros` being the run of zero bytes
// already written just before.
void put_escaped(Bytes& out, ByteView bytes, unsigned zeros) {
  for (const uint8_t byte : bytes) {
    if (zeros >= 2 && byte <= 3) {
      out.push_back(0x03);
      zeros = 0;
    }
    out.push_back(byte);
    zeros = byte == 0 ? std::min(zeros + 1, 255u) : 0;
  }
}

Pkey peer_key(ByteView peer_point) {
  std::unique_ptr<EC_GROUP, GroupFree> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  if (!group) return nullptr;
  std::unique_ptr<EC_POINT, PointFree> point(EC_POINT_new(group.get()));
  // The point at infinity decodes from a lone zero byte but agrees on no secret.
  if (!point || peer_point.empty() ||
      EC_POINT_oct2point(group.get(), point.get(), peer_point.data(), peer_point.size(), nullptr) !=
          1 ||
      EC_POINT_is_at_infinity(group.get(), point.get()) == 1) {
    ERR_clear_error();
    return nullptr;
  }
  std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> bld(OSSL_PARAM_BLD_new());
  if (!bld ||
      OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, SN_X9_62_prime256v1,
                                      0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, peer_point.data(),
                                       peer_point.size()) != 1)
    return nullptr;
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(
      EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
    return nullptr;
  return Pkey(key);
}

}  // namespace

Derived::~Derived() {
  OPENSSL_cleanse(key.data(), key.size());
  OPENSSL_cleanse(prefix.data(), prefix.size());
}

struct KeyPair::Key {
  Pkey pkey;
};

KeyPair::KeyPair(std::unique_ptr<Key> key, Bytes public_point)
    : key_(std::move(key)), public_point_(std::move(public_point)) {}
KeyPair::KeyPair(KeyPair&&) noexcept = default;
KeyPair& KeyPair::operator=(KeyPair&&) noexcept = default;
KeyPair::~KeyPair() = default;

Result<KeyPair> KeyPair::generate() {
  Pkey pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", SN_X9_62_prime256v1));
  if (!pkey) return core::fail(openssl_failed());
  Bytes point(65);
  size_t length = 0;
  if (EVP_PKEY_set_utf8_string_param(pkey.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                     OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_UNCOMPRESSED) != 1 ||
      EVP_PKEY_get_octet_string_param(pkey.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(),
                                      point.size(), &length) != 1 ||
      length != 65 || point[0] != 0x04)
    return core::fail(openssl_failed());
  return KeyPair(std::make_unique<Key>(Key{std::move(pkey)}), std::move(point));
}

Result<Derived> KeyPair::derive(ByteView peer_point, std::string_view key_label,
                                std::string_view prefix_label) const {
  const Pkey peer = peer_key(peer_point);
  if (!peer) return core::fail(CryptoError::NotAPoint);

  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(key_->pkey.get(), nullptr));
  std::array<uint8_t, 32> secret{};
  size_t secret_length = secret.size();
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), secret.data(), &secret_length) != 1 || secret_length != 32)
    return core::fail(openssl_failed());

  std::array<uint8_t, 32> salt{};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(md.get(), peer_point.data(), peer_point.size()) != 1 ||
      EVP_DigestUpdate(md.get(), public_point_.data(), public_point_.size()) != 1 ||
      EVP_DigestFinal_ex(md.get(), salt.data(), nullptr) != 1)
    return core::fail(openssl_failed());

  auto prk = hmac(salt, secret);
  OPENSSL_cleanse(secret.data(), secret.size());
  if (!prk) return core::fail(prk.error());
  auto key = hkdf_expand(*prk, key_label);
  auto prefix = hkdf_expand(*prk, prefix_label);
  OPENSSL_cleanse(prk->data(), prk->size());
  if (!key) return core::fail(key.error());
  if (!prefix) return core::fail(prefix.error());

  Derived derived;
  std::copy_n(key->begin(), 32, derived.key.begin());
  std::copy_n(prefix->begin(), 4, derived.prefix.begin());
  OPENSSL_cleanse(key->data(), key->size());
  OPENSSL_cleanse(prefix->data(), prefix->size());
  return derived;
}

Result<std::array<uint8_t, 32>> hmac(ByteView key, ByteView data) {
  std::array<uint8_t, 32> out{};
  unsigned length = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(),
           out.data(), &length) == nullptr ||
      length != 32)
    return core::fail(openssl_failed());
  return out;
}

Result<std::array<uint8_t, 32>> hkdf_expand(ByteView prk, std::string_view label) {
  Bytes info(label.begin(), label.end());
  info.push_back(0x01);
  return hmac(prk, info);
}

std::vector<Unit> units(ByteView frame) {
  std::vector<Unit> found;
  const size_t length = frame.size();
  size_t j = 0;
  while (j + 3 <= length) {
    size_t body = 0;
    if (frame[j] == 0 && frame[j + 1] == 0 && frame[j + 2] == 1) {
      body = j + 3;
    } else if (j + 3 < length && frame[j] == 0 && frame[j + 1] == 0 && frame[j + 2] == 0 &&
               frame[j + 3] == 1) {
      body = j + 4;
    } else {
      ++j;
      continue;
    }
    if (!found.empty()) found.back().end = j;
    found.push_back(Unit{j, body, length});
    j = body;
    if (body + 3 > length) break;
  }
  return found;
}

Sealer::Sealer(const Derived& derived, uint64_t counter)
    : counter_(counter), key_(derived.key), prefix_(derived.prefix) {}

Sealer::~Sealer() {
  OPENSSL_cleanse(key_.data(), key_.size());
  OPENSSL_cleanse(prefix_.data(), prefix_.size());
}

Result<uint64_t> Sealer::next() {
  if (counter_ == std::numeric_limits<uint64_t>::max()) return core::fail(CryptoError::Counter);
  return ++counter_;
}

Result<Bytes> Sealer::seal_frame(ByteView frame, size_t clear) {
  Bytes out;
  out.reserve(frame.size() + 64);
  for (const Unit& unit : units(frame)) {
    if (!(unit.start < unit.body && unit.body <= unit.end && unit.end <= frame.size()))
      return core::fail(CryptoError::BadUnit);
    out.insert(out.end(), frame.begin() + unit.start, frame.begin() + unit.body);
    const ByteView body = frame.subspan(unit.body, unit.end - unit.body);
    const unsigned type = body.empty() ? 0 : body[0] & 0x1f;
    if (type != 1 && type != 5) {
      out.insert(out.end(), body.begin(), body.end());
      continue;
    }
    const size_t n = std::min(clear < body.size() ? clear + 1 : body.size(), body.size());
    auto counter = next();
    if (!counter) return core::fail(counter.error());
    if (n >= 256) return core::fail(CryptoError::Prefix);

    const ByteView aad = body.first(n);
    const ByteView plain = body.subspan(n);
    Bytes tail(plain.size() + kTag);
    VEMLAR_TRY(gcm_seal(key_, nonce_of(prefix_, *counter), aad, plain, tail.data(),
                        tail.data() + plain.size()));
    put_u64(tail, *counter);
    tail.push_back(static_cast<uint8_t>(n));

    out.insert(out.end(), aad.begin(), aad.end());
    unsigned zeros = 0;
    if (aad[n - 1] == 0) zeros = (n >= 2 && aad[n - 2] == 0) ? 2 : 1;
    put_escaped(out, tail, zeros);
    out.push_back(0x80);
  }
  return out;
}

Result<Bytes> Sealer::seal_jpeg(uint8_t screen, ByteView picture) {
  auto counter = next();
  if (!counter) return core::fail(counter.error());
  const std::array<uint8_t, 4> aad = {labels::kPictureHeader[0], labels::kPictureHeader[1],
                                      labels::kPictureHeader[2], screen};
  Bytes out(labels::kPictureHeader.begin(), labels::kPictureHeader.end());
  put_u64(out, *counter);
  const size_t at = out.size();
  out.resize(at + picture.size() + kTag);
  VEMLAR_TRY(gcm_seal(key_, nonce_of(prefix_, *counter), aad, picture, out.data() + at,
                      out.data() + at + picture.size()));
  return out;
}

ControlKeys::ControlKeys(const Derived& receive, const Derived& send)
    : receive_key_(receive.key),
      receive_prefix_(receive.prefix),
      send_key_(send.key),
      send_prefix_(send.prefix) {}

ControlKeys::~ControlKeys() {
  OPENSSL_cleanse(receive_key_.data(), receive_key_.size());
  OPENSSL_cleanse(receive_prefix_.data(), receive_prefix_.size());
  OPENSSL_cleanse(send_key_.data(), send_key_.size());
  OPENSSL_cleanse(send_prefix_.data(), send_prefix_.size());
}

namespace {
ByteView aad_label() {
  return {reinterpret_cast<const uint8_t*>(labels::kControlAad.data()), labels::kControlAad.size()};
}
}  // namespace

Result<Bytes> ControlKeys::seal(ByteView message) {
  if (send_counter_ == std::numeric_limits<uint64_t>::max())
    return core::fail(CryptoError::Counter);
  const uint64_t counter = ++send_counter_;
  Bytes out;
  put_u64(out, counter);
  out.resize(8 + message.size() + kTag);
  VEMLAR_TRY(gcm_seal(send_key_, nonce_of(send_prefix_, counter), aad_label(), message,
                      out.data() + 8, out.data() + 8 + message.size()));
  return out;
}

Result<Bytes> ControlKeys::open(ByteView envelope) {
  if (envelope.size() < 8 + kTag) return core::fail(CryptoError::ShortMessage);
  const uint64_t counter = get_u64(envelope.data());
  if (counter <= last_accepted_) return core::fail(CryptoError::Replayed);
  auto plain = gcm_open(receive_key_, nonce_of(receive_prefix_, counter), aad_label(),
                        envelope.subspan(8, envelope.size() - 8 - kTag), envelope.last(kTag));
  if (!plain) return plain;
  last_accepted_ = counter;
  return plain;
}

}  // namespace vemlar::stream::e2ee
