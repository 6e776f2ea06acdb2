#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <vector>

// The sender's side of congestion control: how fast the video may go, judged from the viewer's
// transport-wide feedback (how late each packet arrived and which never did), and a pacer that
// spreads the packets out at that rate. Sans-I/O: every call is given the time.
namespace vemlar::stream::rtc {

// Time as the caller counts it; only differences matter.
using Micros = std::chrono::microseconds;

// One transport-wide congestion control feedback packet (RTCP PT 205, FMT 15).
struct TransportFeedback {
  uint32_t sender_ssrc = 0;
  uint32_t media_ssrc = 0;
  uint16_t base_seq = 0;
  uint8_t feedback_count = 0;
  // For base_seq, base_seq + 1, ...: the arrival time on the receiver's clock, or nothing when the
  // packet did not arrive.
  std::vector<std::optional<Micros>> arrivals;
};

// Reads one RTCP packet (its header included; padding allowed). Nothing when it is not a
// transport-wide feedback packet or does not hold together.
[[nodiscard]] std::optional<TransportFeedback> parse_transport_feedback(
    std::span<const uint8_t> packet);

struct EstimatorConfig {
  int64_t min_bps = 100'000;
  int64_t start_bps = 1'000'000;
  // What the encoder would like; the estimate never goes above it.
  int64_t desired_bps = 4'000'000;
};

class Estimator {
 public:
  enum class Usage { Normal, Overusing, Underusing };

  explicit Estimator(EstimatorConfig config = {});

  // Every packet that carries a transport-wide sequence number, as it leaves.
  void on_packet_sent(uint16_t seq, size_t bytes, Micros at);
  void on_feedback(const TransportFeedback& feedback, Micros now);

  void set_desired(int64_t bps);
  [[nodiscard]] int64_t target_bps() const { return target_; }
  [[nodiscard]] Usage usage() const { return usage_; }
  // The share of packets lost over the last second of feedback.
  [[nodiscard]] double loss_fraction() const { return loss_; }
  // What the viewer received over the last half second.
  [[nodiscard]] int64_t acked_bps() const { return acked_bps_; }

 private:
  struct Sent {
    Micros at;
    size_t bytes;
  };
  struct Group {
    Micros first_send{};
    Micros last_send{};
    Micros last_arrival{};
  };

  [[nodiscard]] int64_t unwrap(uint16_t seq);
  void add_delay_sample(Micros send, Micros arrival);
  void detect(double trend, Micros at);
  void update_rate(Micros now);

  EstimatorConfig config_;
  int64_t target_;

  std::optional<int64_t> last_seq_;
  std::map<int64_t, Sent> history_;

  // Delay gradient: packets sent within 5 ms form a group; the change in spacing between groups
  // on arrival, accumulated and smoothed, gives a trend whose slope says whether a queue grows.
  std::optional<Group> group_;
  std::optional<Group> previous_group_;
  double accumulated_ms_ = 0;
  double smoothed_ms_ = 0;
  std::optional<Micros> first_arrival_;
  std::deque<std::pair<double, double>> trend_points_;
  int deltas_ = 0;
  double previous_trend_ = 0;
  Micros overuse_time_{};
  std::optional<Micros> last_detect_;
  Usage usage_ = Usage::Normal;

  // Rate control.
  enum class Phase { Increase, Hold, Decrease };
  Phase phase_ = Phase::Increase;
  std::optional<Micros> last_update_;
  std::optional<Micros> last_decrease_;
  std::optional<Micros> last_loss_decrease_;
  std::deque<std::pair<Micros, size_t>> acked_;
  int64_t acked_bps_ = 0;

  // Loss over a window of feedback.
  Micros loss_window_start_{};
  int lost_ = 0;
  int reported_ = 0;
  double loss_ = 0;
};

// Spreads packets out so that a key frame does not leave as one burst the path cannot take.
class Pacer {
 public:
  struct Packet {
    std::vector<uint8_t> bytes;
    uint64_t tag = 0;  // the caller's, handed back unchanged
  };

  // Packets go at `factor` times the target rate, so that the queue keeps up with the encoder's
  // bursts.
  explicit Pacer(int64_t target_bps, double factor = 2.5);

  void set_rate(int64_t target_bps) { target_bps_ = target_bps; }
  void enqueue(Packet packet, Micros now);
  // The next packet that may leave now, if any.
  [[nodiscard]] std::optional<Packet> next(Micros now);
  // When `next` will give something, if anything is queued.
  [[nodiscard]] std::optional<Micros> next_send_time(Micros now) const;
  [[nodiscard]] size_t queued_packets() const { return queue_.size(); }
  [[nodiscard]] size_t queued_bytes() const { return queued_bytes_; }

  // The queue is drained within this long whatever the target.
  static constexpr Micros kMaxQueueDelay{std::chrono::milliseconds(500)};

 private:
  [[nodiscard]] double rate_bytes_per_us(Micros now) const;
  void refill(Micros now);

  int64_t target_bps_;
  double factor_;
  std::deque<std::pair<Packet, Micros>> queue_;  // with the time each was queued
  size_t queued_bytes_ = 0;
  double budget_ = 0;  // bytes that may leave now; below zero after a large packet
  std::optional<Micros> last_;
};

}  // namespace vemlar::stream::rtc
