#include "stream/rtc/srtp.h"

#include <srtp2/srtp.h>

#include <mutex>

namespace vemlar::stream::rtc {
namespace {

bool init_library() {
  static const bool ok = srtp_init() == srtp_err_status_ok;
  return ok;
}

void set_policy(srtp_policy_t& policy, SrtpProfile profile) {
  if (profile == SrtpProfile::AeadAes128Gcm) {
    srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtp);
    srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtcp);
  } else {
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
  }
}

// Room libsrtp may add: the tag plus SRTCP's index.
constexpr size_t kTrailer = SRTP_MAX_TRAILER_LEN + 4;

}  // namespace

struct SrtpSession::Sessions {
  srtp_t send = nullptr;
  srtp_t recv = nullptr;
  ~Sessions() {
    if (send) srtp_dealloc(send);
    if (recv) srtp_dealloc(recv);
  }
};

size_t SrtpSession::key_length(SrtpProfile) { return 16; }
size_t SrtpSession::salt_length(SrtpProfile profile) {
  return profile == SrtpProfile::AeadAes128Gcm ? 12 : 14;
}

std::unique_ptr<SrtpSession> SrtpSession::make(SrtpProfile profile,
                                               std::span<const uint8_t> send_key_salt,
                                               std::span<const uint8_t> recv_key_salt) {
  if (!init_library()) return nullptr;
  size_t need = key_length(profile) + salt_length(profile);
  if (send_key_salt.size() != need || recv_key_salt.size() != need) return nullptr;
  std::unique_ptr<SrtpSession> session(new SrtpSession());
  session->s_ = std::make_unique<Sessions>();
  for (int side = 0; side < 2; ++side) {
    std::vector<uint8_t> key(side == 0 ? send_key_salt.begin() : recv_key_salt.begin(),
                             side == 0 ? send_key_salt.end() : recv_key_salt.end());
    srtp_policy_t policy{};
    set_policy(policy, profile);
    policy.ssrc.type = side == 0 ? ssrc_any_outbound : ssrc_any_inbound;
    policy.key = key.data();
    policy.window_size = 1024;
    // A packet the viewer asks for again goes out once more under its own sequence number.
    policy.allow_repeat_tx = 1;
    srtp_t& target = side == 0 ? session->s_->send : session->s_->recv;
    if (srtp_create(&target, &policy) != srtp_err_status_ok) {
      target = nullptr;
      return nullptr;
    }
  }
  return session;
}

SrtpSession::~SrtpSession() = default;

namespace {

template <typename F>
std::optional<std::vector<uint8_t>> apply(srtp_t session, std::span<const uint8_t> packet,
                                          size_t room, F f) {
  if (!session || packet.size() > 65'000) return std::nullopt;
  std::vector<uint8_t> out(packet.size() + room);
  std::copy(packet.begin(), packet.end(), out.begin());
  int len = static_cast<int>(packet.size());
  if (f(session, out.data(), &len) != srtp_err_status_ok) return std::nullopt;
  out.resize(static_cast<size_t>(len));
  return out;
}

}  // namespace

std::optional<std::vector<uint8_t>> SrtpSession::protect_rtp(std::span<const uint8_t> p) {
  if (p.size() < 12) return std::nullopt;
  return apply(s_->send, p, kTrailer,
               [](srtp_t s, uint8_t* d, int* n) { return srtp_protect(s, d, n); });
}
std::optional<std::vector<uint8_t>> SrtpSession::protect_rtcp(std::span<const uint8_t> p) {
  if (p.size() < 8) return std::nullopt;
  return apply(s_->send, p, kTrailer,
               [](srtp_t s, uint8_t* d, int* n) { return srtp_protect_rtcp(s, d, n); });
}
std::optional<std::vector<uint8_t>> SrtpSession::unprotect_rtp(std::span<const uint8_t> p) {
  if (p.size() < 12) return std::nullopt;
  return apply(s_->recv, p, 0,
               [](srtp_t s, uint8_t* d, int* n) { return srtp_unprotect(s, d, n); });
}
std::optional<std::vector<uint8_t>> SrtpSession::unprotect_rtcp(std::span<const uint8_t> p) {
  if (p.size() < 8) return std::nullopt;
  return apply(s_->recv, p, 0,
               [](srtp_t s, uint8_t* d, int* n) { return srtp_unprotect_rtcp(s, d, n); });
}

}  // namespace vemlar::stream::rtc
