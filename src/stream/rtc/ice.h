#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "stream/rtc/address.h"
#include "stream/rtc/sdp.h"
#include "stream/rtc/stun.h"

// ICE as the controlling side with one local candidate (RFC 8445): checks towards the viewer's
// candidates and the peer-reflexive ones its own checks reveal, nomination of the first pair that
// works, and consent freshness on it (RFC 7675). Sans-I/O: datagrams and instants in, datagrams
// and a deadline out.
namespace vemlar::stream::rtc {

using Instant = std::chrono::steady_clock::time_point;

struct Transmit {
  Address to;
  std::vector<uint8_t> bytes;
};

class Ice {
 public:
  enum class State { New, Checking, Connected, Disconnected };

  static constexpr auto kPace = std::chrono::milliseconds(50);
  static constexpr auto kRetransmit = std::chrono::milliseconds(250);
  static constexpr int kAttempts = 8;
  static constexpr auto kConsentExpiry = std::chrono::seconds(30);

  struct Config {
    std::string ufrag, pwd;
    uint32_t priority = 0;  // of our one candidate
    uint64_t tiebreaker = 0;
  };
  explicit Ice(Config config) : config_(std::move(config)) {}

  // The viewer's credentials and candidates. Only UDP candidates of component 1 take part.
  void set_remote(std::string ufrag, std::string pwd, const std::vector<sdp::Candidate>& candidates,
                  Instant now);
  // A datagram that looks like STUN. Anything that is not ours (a bad integrity, a stranger's
  // transaction) changes nothing.
  void receive(Instant now, const Address& from, std::span<const uint8_t> datagram);
  void handle_timeout(Instant now);
  [[nodiscard]] std::optional<Instant> next_timeout() const;
  [[nodiscard]] std::vector<Transmit> take_transmits() { return std::exchange(out_, {}); }

  [[nodiscard]] State state() const { return state_; }
  [[nodiscard]] std::optional<Address> selected() const;
  // Whether DTLS and media from this address belong to the connection: it is one of the viewer's
  // candidates or sent us a check that authenticated.
  [[nodiscard]] bool knows(const Address& from) const;

  [[nodiscard]] const Config& config() const { return config_; }
  [[nodiscard]] const std::string& remote_ufrag() const { return remote_ufrag_; }

 private:
  struct Pair {
    Address remote;
    uint32_t remote_priority = 0;
    enum class St { Waiting, InProgress, Succeeded, Failed } st = St::Waiting;
    stun::TransactionId txid{};
    bool nominating = false;
    bool nominated = false;
    int attempts = 0;
    Instant next_send{};
    uint64_t priority = 0;
  };

  void add_pair(const Address& remote, uint32_t priority, Instant now, bool triggered);
  void send_check(Pair& pair, Instant now);
  void answer(const stun::Message& request, const Address& from);
  Pair* find(const Address& remote);
  void schedule_consent(Instant now);

  Config config_;
  std::string remote_ufrag_, remote_pwd_;
  std::vector<Pair> pairs_;
  std::vector<Transmit> out_;
  State state_ = State::New;
  std::optional<size_t> selected_;
  Instant next_pace_{};
  // Consent freshness on the selected pair.
  Instant consent_until_{};
  Instant next_consent_{};
  std::optional<stun::TransactionId> consent_txid_;
};

}  // namespace vemlar::stream::rtc
