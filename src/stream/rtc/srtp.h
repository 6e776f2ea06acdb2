#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

// SRTP and SRTCP (libsrtp2) keyed from the DTLS handshake: one session for what we send and one
// for what the viewer sends.
namespace vemlar::stream::rtc {

enum class SrtpProfile : uint16_t {
  Aes128CmSha1_80 = 0x0001,
  AeadAes128Gcm = 0x0007,
};

class SrtpSession {
 public:
  // `key_salt` is the master key followed by the master salt; nothing when libsrtp refuses them.
  [[nodiscard]] static std::unique_ptr<SrtpSession> make(SrtpProfile profile,
                                                         std::span<const uint8_t> send_key_salt,
                                                         std::span<const uint8_t> recv_key_salt);
  ~SrtpSession();
  SrtpSession(const SrtpSession&) = delete;
  SrtpSession& operator=(const SrtpSession&) = delete;

  // Nothing when the packet cannot be protected or does not authenticate.
  [[nodiscard]] std::optional<std::vector<uint8_t>> protect_rtp(std::span<const uint8_t> packet);
  [[nodiscard]] std::optional<std::vector<uint8_t>> protect_rtcp(std::span<const uint8_t> packet);
  [[nodiscard]] std::optional<std::vector<uint8_t>> unprotect_rtp(std::span<const uint8_t> packet);
  [[nodiscard]] std::optional<std::vector<uint8_t>> unprotect_rtcp(std::span<const uint8_t> packet);

  // Key and salt lengths of a profile.
  static size_t key_length(SrtpProfile profile);
  static size_t salt_length(SrtpProfile profile);

 private:
  SrtpSession() = default;
  struct Sessions;
  std::unique_ptr<Sessions> s_;
};

}  // namespace vemlar::stream::rtc
