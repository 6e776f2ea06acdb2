#include "stream/rtc/estimator.h"

#include <algorithm>
#include <cmath>

namespace vemlar::stream::rtc {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using namespace std::chrono_literals;

constexpr Micros kGroupSpan = milliseconds(5);
constexpr size_t kTrendWindow = 20;
constexpr double kTrendGain = 4.0;
constexpr double kOveruseThresholdMs = 12.5;
constexpr Micros kOveruseTime = milliseconds(10);
constexpr Micros kAckedWindow = milliseconds(500);
constexpr Micros kLossWindow = milliseconds(500);
constexpr Micros kHistoryAge = seconds(2);
constexpr size_t kHistoryMax = 8192;
constexpr double kDecreaseFactor = 0.85;
constexpr double kIncreasePerSecond = 1.08;
constexpr double kHighLoss = 0.10;
constexpr double kLowLoss = 0.02;

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t get32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

double slope(const std::deque<std::pair<double, double>>& points) {
  double sx = 0;
  double sy = 0;
  for (const auto& [x, y] : points) {
    sx += x;
    sy += y;
  }
  const double mx = sx / static_cast<double>(points.size());
  const double my = sy / static_cast<double>(points.size());
  double num = 0;
  double den = 0;
  for (const auto& [x, y] : points) {
    num += (x - mx) * (y - my);
    den += (x - mx) * (x - mx);
  }
  return den == 0 ? 0 : num / den;
}

}  // namespace

std::optional<TransportFeedback> parse_transport_feedback(std::span<const uint8_t> packet) {
  constexpr size_t kFixed = 20;
  if (packet.size() < kFixed) return std::nullopt;
  const uint8_t* p = packet.data();
  if ((p[0] >> 6) != 2 || (p[0] & 0x1F) != 15 || p[1] != 205) return std::nullopt;
  size_t end = (size_t{get16(p + 2)} + 1) * 4;
  if (end > packet.size() || end < kFixed) return std::nullopt;
  if ((p[0] & 0x20) != 0) {
    const size_t padding = p[end - 1];
    if (padding == 0 || padding > end - kFixed) return std::nullopt;
    end -= padding;
  }

  TransportFeedback fb;
  fb.sender_ssrc = get32(p + 4);
  fb.media_ssrc = get32(p + 8);
  fb.base_seq = get16(p + 12);
  const size_t count = get16(p + 14);
  // 24-bit signed, in multiples of 64 ms.
  int32_t reference =
      static_cast<int32_t>((uint32_t{p[16]} << 16) | (uint32_t{p[17]} << 8) | p[18]);
  if (reference & 0x800000) reference -= 0x1000000;
  fb.feedback_count = p[19];

  std::vector<uint8_t> symbols;
  symbols.reserve(count);
  size_t at = kFixed;
  while (symbols.size() < count) {
    if (end - at < 2) return std::nullopt;
    const uint16_t chunk = get16(p + at);
    at += 2;
    const size_t room = count - symbols.size();
    if ((chunk & 0x8000) == 0) {
      const size_t run = std::min<size_t>(chunk & 0x1FFF, room);
      if (run == 0) return std::nullopt;
      symbols.insert(symbols.end(), run, static_cast<uint8_t>((chunk >> 13) & 0x03));
    } else if ((chunk & 0x4000) == 0) {
      for (int i = 13; i >= 0 && symbols.size() < count; --i) {
        symbols.push_back(static_cast<uint8_t>((chunk >> i) & 0x01));
      }
    } else {
      for (int i = 12; i >= 0 && symbols.size() < count; i -= 2) {
        symbols.push_back(static_cast<uint8_t>((chunk >> i) & 0x03));
      }
    }
  }

  Micros time{int64_t{reference} * 64000};
  fb.arrivals.reserve(count);
  for (const uint8_t symbol : symbols) {
    if (symbol == 0) {
      fb.arrivals.emplace_back(std::nullopt);
      continue;
    }
    if (symbol == 3) return std::nullopt;
    const size_t size = symbol == 1 ? 1 : 2;
    if (end - at < size) return std::nullopt;
    const int64_t delta =
        symbol == 1 ? p[at] : static_cast<int64_t>(static_cast<int16_t>(get16(p + at)));
    at += size;
    time += Micros(delta * 250);
    fb.arrivals.emplace_back(time);
  }
  return fb;
}

Estimator::Estimator(EstimatorConfig config)
    : config_(config),
      target_(std::clamp(config.start_bps, config.min_bps,
                         std::max(config.min_bps, config.desired_bps))) {}

void Estimator::set_desired(int64_t bps) {
  config_.desired_bps = std::max(bps, config_.min_bps);
  target_ = std::min(target_, config_.desired_bps);
}

int64_t Estimator::unwrap(uint16_t seq) {
  if (!last_seq_) {
    last_seq_ = seq;
    return seq;
  }
  const auto diff =
      static_cast<int16_t>(static_cast<uint16_t>(seq - static_cast<uint16_t>(*last_seq_)));
  const int64_t value = *last_seq_ + diff;
  last_seq_ = std::max(*last_seq_, value);
  return value;
}

void Estimator::on_packet_sent(uint16_t seq, size_t bytes, Micros at) {
  history_[unwrap(seq)] = {at, bytes};
  while (!history_.empty() &&
         (history_.size() > kHistoryMax || at - history_.begin()->second.at > kHistoryAge)) {
    history_.erase(history_.begin());
  }
}

void Estimator::on_feedback(const TransportFeedback& feedback, Micros now) {
  if (feedback.arrivals.empty()) return;
  // Unwrapped against what was sent: feedback is about packets we numbered.
  const int64_t base = unwrap(feedback.base_seq);
  std::optional<Micros> newest_arrival;
  for (size_t i = 0; i < feedback.arrivals.size(); ++i) {
    const auto sent = history_.find(base + static_cast<int64_t>(i));
    if (sent == history_.end()) continue;  // not ours, too old, or reported already
    ++reported_;
    if (const auto& arrival = feedback.arrivals[i]) {
      acked_.emplace_back(*arrival, sent->second.bytes);
      newest_arrival = newest_arrival ? std::max(*newest_arrival, *arrival) : *arrival;
      add_delay_sample(sent->second.at, *arrival);
    } else {
      ++lost_;
    }
    history_.erase(sent);
  }

  if (newest_arrival) {
    while (!acked_.empty() && acked_.front().first < *newest_arrival - kAckedWindow) {
      acked_.pop_front();
    }
    size_t bytes = 0;
    for (const auto& [at, size] : acked_) bytes += size;
    // A short span early on would make a burst look like a fast path.
    const Micros span = std::max<Micros>(*newest_arrival - acked_.front().first, kAckedWindow / 5);
    acked_bps_ =
        static_cast<int64_t>(static_cast<double>(bytes) * 8e6 / static_cast<double>(span.count()));
  }
  if (now - loss_window_start_ >= kLossWindow && reported_ >= 10) {
    loss_ = static_cast<double>(lost_) / reported_;
    lost_ = reported_ = 0;
    loss_window_start_ = now;
  }
  update_rate(now);
}

void Estimator::add_delay_sample(Micros send, Micros arrival) {
  if (!group_) {
    group_ = Group{send, send, arrival};
    return;
  }
  if (send < group_->first_send) return;  // reordered: no use for the gradient
  if (send - group_->first_send <= kGroupSpan) {
    group_->last_send = std::max(group_->last_send, send);
    group_->last_arrival = std::max(group_->last_arrival, arrival);
    return;
  }
  if (previous_group_) {
    const Micros send_delta = group_->last_send - previous_group_->last_send;
    const Micros arrival_delta = group_->last_arrival - previous_group_->last_arrival;
    if (arrival_delta.count() >= 0) {
      const double delta_ms = static_cast<double>((arrival_delta - send_delta).count()) / 1000.0;
      deltas_ = std::min(deltas_ + 1, 1000);
      accumulated_ms_ += delta_ms;
      smoothed_ms_ = 0.9 * smoothed_ms_ + 0.1 * accumulated_ms_;
      if (!first_arrival_) first_arrival_ = group_->last_arrival;
      const double x =
          static_cast<double>((group_->last_arrival - *first_arrival_).count()) / 1000.0;
      trend_points_.emplace_back(x, smoothed_ms_);
      if (trend_points_.size() > kTrendWindow) trend_points_.pop_front();
      if (trend_points_.size() == kTrendWindow) detect(slope(trend_points_), group_->last_arrival);
    }
  }
  previous_group_ = group_;
  group_ = Group{send, send, arrival};
}

void Estimator::detect(double trend, Micros at) {
  const double modified = std::min(deltas_, 60) * trend * kTrendGain;
  const Micros elapsed = last_detect_ ? at - *last_detect_ : Micros(0);
  last_detect_ = at;
  if (modified > kOveruseThresholdMs) {
    overuse_time_ += elapsed;
    if (overuse_time_ >= kOveruseTime && trend >= previous_trend_) {
      usage_ = Usage::Overusing;
      overuse_time_ = Micros(0);
    }
  } else if (modified < -kOveruseThresholdMs) {
    usage_ = Usage::Underusing;
    overuse_time_ = Micros(0);
  } else {
    usage_ = Usage::Normal;
    overuse_time_ = Micros(0);
  }
  previous_trend_ = trend;
}

void Estimator::update_rate(Micros now) {
  const Micros elapsed =
      last_update_ ? std::min<Micros>(now - *last_update_, seconds(1)) : Micros(0);
  last_update_ = now;
  double target = static_cast<double>(target_);

  switch (usage_) {
    case Usage::Overusing:
      // Once per round of feedback at most: the last cut has not shown its effect yet.
      if (!last_decrease_ || now - *last_decrease_ >= milliseconds(200)) {
        const double base = acked_bps_ > 0 ? static_cast<double>(acked_bps_) : target;
        target = std::min(target, kDecreaseFactor * base);
        last_decrease_ = now;
      }
      phase_ = Phase::Hold;
      break;
    case Usage::Underusing:
      // Queues are draining; going faster now would fill them again.
      phase_ = Phase::Hold;
      break;
    case Usage::Normal:
      if (phase_ == Phase::Hold) phase_ = Phase::Increase;
      if (phase_ == Phase::Increase && loss_ <= kLowLoss) {
        const double seconds_passed = static_cast<double>(elapsed.count()) / 1e6;
        target *= std::pow(kIncreasePerSecond, seconds_passed);
        // Not far above what actually gets through: an idle sender learns nothing of the path.
        if (acked_bps_ > 0)
          target = std::min(target, 1.5 * static_cast<double>(acked_bps_) + 10'000);
        target = std::max(target, static_cast<double>(target_));
      }
      break;
  }
  if (loss_ >= kHighLoss &&
      (!last_loss_decrease_ || now - *last_loss_decrease_ >= milliseconds(300))) {
    target *= 1.0 - 0.5 * loss_;
    last_loss_decrease_ = now;
  }
  target_ = std::clamp(static_cast<int64_t>(target), config_.min_bps,
                       std::max(config_.min_bps, config_.desired_bps));
}

Pacer::Pacer(int64_t target_bps, double factor) : target_bps_(target_bps), factor_(factor) {}

double Pacer::rate_bytes_per_us(Micros now) const {
  double bps = std::max(static_cast<double>(target_bps_) * factor_, 8'000.0);
  if (!queue_.empty()) {
    // Fast enough that the oldest packet leaves within the limit, with all queued behind it.
    const Micros left = std::max<Micros>(kMaxQueueDelay - (now - queue_.front().second), 1ms);
    bps =
        std::max(bps, static_cast<double>(queued_bytes_) * 8e6 / static_cast<double>(left.count()));
  }
  return bps / 8e6;
}

void Pacer::refill(Micros now) {
  if (last_ && now > *last_) {
    const double rate = rate_bytes_per_us(now);
    budget_ += static_cast<double>((now - *last_).count()) * rate;
    // No more than 5 ms of sending saved up (at least one packet's worth), so that an idle
    // spell does not turn into a burst.
    budget_ = std::min(budget_, std::max(rate * 5000.0, 1200.0));
  }
  if (!last_ || now > *last_) last_ = now;
}

void Pacer::enqueue(Packet packet, Micros now) {
  refill(now);
  queued_bytes_ += packet.bytes.size();
  queue_.emplace_back(std::move(packet), now);
}

std::optional<Pacer::Packet> Pacer::next(Micros now) {
  refill(now);
  if (queue_.empty() || budget_ < 0) return std::nullopt;
  Packet packet = std::move(queue_.front().first);
  queue_.pop_front();
  queued_bytes_ -= packet.bytes.size();
  budget_ -= static_cast<double>(packet.bytes.size());
  return packet;
}

std::optional<Micros> Pacer::next_send_time(Micros now) const {
  if (queue_.empty()) return std::nullopt;
  const double rate = rate_bytes_per_us(now);
  double budget = budget_;
  if (last_ && now > *last_) budget += static_cast<double>((now - *last_).count()) * rate;
  if (budget >= 0) return now;
  return now + Micros(static_cast<int64_t>(std::ceil(-budget / rate)));
}

}  // namespace vemlar::stream::rtc
