#include "stream/sealed_frames.h"

#include <openssl/evp.h>

#include <memory>

namespace vemlar::stream::e2ee {

namespace {

std::optional<Bytes> gcm_open(const Derived& media, const uint8_t* counter, ByteView aad,
                              ByteView sealed) {
  if (sealed.size() < 16) return std::nullopt;
  std::array<uint8_t, 12> nonce{};
  std::copy(media.prefix.begin(), media.prefix.end(), nonce.begin());
  std::copy_n(counter, 8, nonce.begin() + 4);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      &EVP_CIPHER_CTX_free);
  Bytes plain(sealed.size() - 16 + 16);
  int len = 0;
  const size_t body = sealed.size() - 16;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, media.key.data(), nonce.data()) !=
          1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1 ||
      (body > 0 && EVP_DecryptUpdate(ctx.get(), plain.data(), &len, sealed.data(),
                                     static_cast<int>(body)) != 1) ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16,
                          const_cast<uint8_t*>(sealed.data() + body)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), plain.data() + body, &len) != 1)
    return std::nullopt;
  plain.resize(body);
  return plain;
}

}  // namespace

std::optional<Bytes> open_frame(const Derived& media, std::span<const uint8_t> sealed) {
  Bytes out;
  for (const Unit& unit : units(sealed)) {
    out.insert(out.end(), sealed.begin() + unit.start, sealed.begin() + unit.body);
    const ByteView body = sealed.subspan(unit.body, unit.end - unit.body);
    const unsigned type = body.empty() ? 0 : body[0] & 0x1f;
    if (type != 1 && type != 5) {
      out.insert(out.end(), body.begin(), body.end());
      continue;
    }
    if (body.size() < 2 || body.back() != 0x80) return std::nullopt;
    bool opened = false;
    for (size_t n = 1; n < body.size() - 1 && n < 256 && !opened; ++n) {
      unsigned zeros = 0;
      if (body[n - 1] == 0) zeros = (n >= 2 && body[n - 2] == 0) ? 2 : 1;
      Bytes tail;
      for (size_t i = n; i + 1 < body.size(); ++i) {
        if (zeros >= 2 && body[i] == 3) {
          zeros = 0;
          continue;
        }
        tail.push_back(body[i]);
        zeros = body[i] == 0 ? zeros + 1 : 0;
      }
      if (tail.size() < 25 || tail.back() != n) continue;
      const uint8_t* counter = tail.data() + tail.size() - 9;
      auto plain = gcm_open(media, counter, body.first(n), ByteView(tail.data(), tail.size() - 9));
      if (!plain) continue;
      out.insert(out.end(), body.begin(), body.begin() + n);
      out.insert(out.end(), plain->begin(), plain->end());
      opened = true;
    }
    if (!opened) return std::nullopt;
  }
  return out;
}

}  // namespace vemlar::stream::e2ee
