#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "stream/rtc/srtp.h"

// DTLS 1.2 over memory buffers (OpenSSL): the handshake that keys SRTP and then carries SCTP.
// Datagrams go in and out as bytes; the caller owns the socket and the clock.
namespace vemlar::stream::rtc {

// A self-signed P-256 certificate, made anew for every session.
class Certificate {
 public:
  [[nodiscard]] static std::shared_ptr<Certificate> generate();
  ~Certificate();
  // SHA-256 of the DER form as "AB:CD:…", what a=fingerprint carries.
  [[nodiscard]] const std::string& fingerprint() const { return fingerprint_; }

  struct Keys;
  [[nodiscard]] const Keys& keys() const { return *keys_; }

 private:
  Certificate() = default;
  std::unique_ptr<Keys> keys_;
  std::string fingerprint_;
};

struct SrtpKeys {
  SrtpProfile profile = SrtpProfile::Aes128CmSha1_80;
  std::vector<uint8_t> local;   // our master key and salt
  std::vector<uint8_t> remote;  // the peer's
};

class Dtls {
 public:
  enum class State { Handshaking, Connected, Failed, Closed };
  static constexpr size_t kMtu = 1200;

  // `peer_fingerprint` is the peer's a=fingerprint; a certificate that does not match it fails the
  // handshake.
  [[nodiscard]] static std::unique_ptr<Dtls> make(std::shared_ptr<Certificate> certificate,
                                                  bool server, std::string peer_fingerprint);
  ~Dtls();
  Dtls(const Dtls&) = delete;
  Dtls& operator=(const Dtls&) = delete;

  // A client sends its first flight; a server waits.
  void start();
  void receive(std::span<const uint8_t> datagram);
  // Application data (SCTP packets) to the peer; false when not connected.
  bool write(std::span<const uint8_t> data);
  void close();
  // Time left until a flight must be sent again; nothing when no timer runs.
  [[nodiscard]] std::optional<std::chrono::microseconds> timeout() const;
  void handle_timeout();

  // Datagrams to send, and application data received, since the last call.
  [[nodiscard]] std::vector<std::vector<uint8_t>> take_datagrams();
  [[nodiscard]] std::vector<std::vector<uint8_t>> take_received();

  [[nodiscard]] State state() const { return state_; }
  [[nodiscard]] const std::string& error() const { return error_; }
  [[nodiscard]] bool server() const { return server_; }
  // After Connected.
  [[nodiscard]] std::optional<SrtpKeys> srtp_keys() const;

  struct Impl;

 private:
  Dtls() = default;
  void advance();
  void drain_output();
  void fail(std::string text);

  std::unique_ptr<Impl> impl_;
  std::shared_ptr<Certificate> certificate_;
  std::string peer_fingerprint_;
  bool server_ = false;
  State state_ = State::Handshaking;
  std::string error_;
  std::vector<std::vector<uint8_t>> datagrams_;
  std::vector<std::vector<uint8_t>> received_;
};

}  // namespace vemlar::stream::rtc
