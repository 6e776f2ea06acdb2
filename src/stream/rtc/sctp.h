#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct socket;  // usrsctp's socket

// SCTP over DTLS for the data channels (usrsctp in AF_CONN mode, driven without threads of its
// own), with the channel-open messages of RFC 8832. usrsctp is one per process, so one
// association runs at a time in practice; its calls are serialised here.
namespace vemlar::stream::rtc {

inline constexpr uint32_t kPpidControl = 50;
inline constexpr uint32_t kPpidString = 51;
inline constexpr uint32_t kPpidBinary = 53;
inline constexpr uint32_t kPpidStringEmpty = 56;
inline constexpr uint32_t kPpidBinaryEmpty = 57;

struct SctpMessage {
  uint16_t stream = 0;
  uint32_t ppid = 0;
  std::vector<uint8_t> data;
};

// Puts together the pieces usrsctp hands over (a message may come in several) and refuses what
// is too large; pure, so that it can be fuzzed.
class SctpInbox {
 public:
  explicit SctpInbox(size_t max_message) : max_(max_message) {}
  // The whole message once its last piece (`end`) is in; pieces of a message that grew beyond the
  // limit are dropped up to its end.
  [[nodiscard]] std::optional<SctpMessage> piece(uint16_t stream, uint32_t ppid, bool end,
                                                 std::span<const uint8_t> data);

 private:
  struct Partial {
    uint16_t stream = 0;
    uint32_t ppid = 0;
    std::vector<uint8_t> data;
    bool too_large = false;
  };
  size_t max_;
  std::vector<Partial> partial_;
};

// A data-channel open request (RFC 8832): the label, or nothing when it is not one.
[[nodiscard]] std::optional<std::string> parse_channel_open(std::span<const uint8_t> message);
[[nodiscard]] std::vector<uint8_t> channel_open(std::string_view label);

class Sctp {
 public:
  struct Event {
    enum class Kind { Up, Down, Message } kind = Kind::Message;
    SctpMessage message;
  };

  [[nodiscard]] static std::unique_ptr<Sctp> make(uint16_t local_port, uint16_t remote_port,
                                                  size_t max_message);
  ~Sctp();
  Sctp(const Sctp&) = delete;
  Sctp& operator=(const Sctp&) = delete;

  void connect();
  // A packet that came over DTLS.
  void receive(std::span<const uint8_t> packet);
  // Runs the process's SCTP timers up to `now`.
  void tick(std::chrono::steady_clock::time_point now);
  [[nodiscard]] bool send(uint16_t stream, uint32_t ppid, std::span<const uint8_t> data);
  // Whether the last send failed only because the send buffer was full (try again later).
  [[nodiscard]] bool blocked() const { return blocked_; }

  [[nodiscard]] std::vector<std::vector<uint8_t>> take_packets();
  [[nodiscard]] std::vector<Event> take_events();
  [[nodiscard]] bool up() const { return up_; }

  // For the callbacks.
  void on_packet(const void* data, size_t length);
  void on_message(uint16_t stream, uint32_t ppid, bool end, std::span<const uint8_t> data);
  void on_up(bool up);

 private:
  explicit Sctp(size_t max_message) : inbox_(max_message) {}

  struct ::socket* socket_ = nullptr;
  uint16_t remote_port_ = 0;
  bool up_ = false;
  bool blocked_ = false;
  bool registered_ = false;
  SctpInbox inbox_;
  std::vector<std::vector<uint8_t>> packets_;
  std::vector<Event> events_;
};

}  // namespace vemlar::stream::rtc
