#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// What the peer tells a send-side bandwidth estimator: for each packet the viewer reported on,
// when we sent it, how large it was, and when it arrived (on the viewer's clock) or that it did
// not.
namespace vemlar::stream::rtc {

struct PacketResult {
  int64_t sent_us = 0;
  size_t size = 0;
  std::optional<int64_t> arrival_us;
};

class Estimator {
 public:
  virtual ~Estimator() = default;
  // One feedback message's packets, in sequence order; `now_us` is our clock.
  virtual void on_feedback(int64_t now_us, std::span<const PacketResult> packets) = 0;
  // The estimate in bit/s.
  [[nodiscard]] virtual double estimate_bps() const = 0;
};

// Until a better estimator is given: lower the estimate by half the loss above 10 %, raise it by
// 5 % per clean report, within [min, max].
class LossEstimator final : public Estimator {
 public:
  LossEstimator(double start_bps, double min_bps, double max_bps)
      : estimate_(start_bps), min_(min_bps), max_(max_bps) {}
  void on_feedback(int64_t, std::span<const PacketResult> packets) override {
    if (packets.empty()) return;
    size_t lost = 0;
    for (const auto& p : packets) lost += p.arrival_us ? 0 : 1;
    double loss = static_cast<double>(lost) / static_cast<double>(packets.size());
    if (loss > 0.10)
      estimate_ *= 1.0 - loss / 2;
    else if (loss < 0.02)
      estimate_ *= 1.05;
    estimate_ = estimate_ < min_ ? min_ : estimate_ > max_ ? max_ : estimate_;
  }
  [[nodiscard]] double estimate_bps() const override { return estimate_; }

 private:
  double estimate_, min_, max_;
};

}  // namespace vemlar::stream::rtc
