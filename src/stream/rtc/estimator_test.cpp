#include "stream/rtc/estimator.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vemlar::stream::rtc {
namespace {

using namespace std::chrono_literals;

// A path to the viewer: a link of some capacity with a queue in front, a fixed delay, and a
// share of packets lost. The viewer's clock runs far from ours.
struct Path {
  int64_t capacity_bps = 0;  // zero: no bottleneck
  Micros delay = 20ms;
  int lose_every = 0;  // every n-th packet is lost; zero: none
};

struct Outcome {
  std::vector<int64_t> targets;  // after each feedback
  bool overused = false;
};

// Sends at the estimate in 1,200-byte packets and reports back every 100 ms, as a viewer does.
Outcome simulate(Estimator& estimator, const Path& path, Micros duration) {
  constexpr size_t kPacket = 1200;
  constexpr Micros kViewerClock = 3600s;
  struct InFlight {
    uint16_t seq;
    Micros sent;
    std::optional<Micros> arrival;
  };
  Outcome outcome;
  std::deque<InFlight> in_flight;
  uint16_t seq = 65500;  // wraps early in the run
  uint64_t count = 0;
  double budget = 0;
  Micros link_free{};
  Micros next_feedback = 100ms;
  for (Micros now{}; now < duration; now += 5ms) {
    budget += static_cast<double>(estimator.target_bps()) / 8 * 0.005;
    while (budget >= kPacket) {
      budget -= kPacket;
      ++count;
      estimator.on_packet_sent(seq, kPacket, now);
      Micros leaves = now;
      if (path.capacity_bps > 0) {
        link_free = std::max(link_free, now) + Micros(kPacket * 8 * 1'000'000 / path.capacity_bps);
        leaves = link_free;
      }
      std::optional<Micros> arrival = leaves + path.delay;
      if (path.lose_every > 0 && count % path.lose_every == 0) arrival.reset();
      in_flight.push_back({seq, now, arrival});
      ++seq;
    }
    if (now < next_feedback) continue;
    next_feedback += 100ms;
    TransportFeedback feedback;
    feedback.base_seq = in_flight.empty() ? 0 : in_flight.front().seq;
    // Everything that has arrived by now, and the gaps among it.
    while (!in_flight.empty() &&
           (in_flight.front().arrival ? *in_flight.front().arrival <= now
                                      : in_flight.front().sent + path.delay <= now)) {
      const auto& packet = in_flight.front();
      feedback.arrivals.push_back(packet.arrival ? std::optional(*packet.arrival + kViewerClock)
                                                 : std::nullopt);
      in_flight.pop_front();
    }
    if (feedback.arrivals.empty()) continue;
    estimator.on_feedback(feedback, now);
    outcome.targets.push_back(estimator.target_bps());
    outcome.overused = outcome.overused || estimator.usage() == Estimator::Usage::Overusing;
  }
  return outcome;
}

TEST(Estimator, ACleanPathRaisesTheEstimateToTheDesiredRate) {
  Estimator estimator({.min_bps = 100'000, .start_bps = 300'000, .desired_bps = 2'500'000});
  const auto outcome = simulate(estimator, Path{}, 60s);
  EXPECT_FALSE(outcome.overused);
  EXPECT_TRUE(std::is_sorted(outcome.targets.begin(), outcome.targets.end()))
      << "never lowered on a clean path";
  EXPECT_GT(outcome.targets[outcome.targets.size() / 4], 300'000);
  EXPECT_GE(estimator.target_bps(), 2'250'000);
  EXPECT_LE(*std::max_element(outcome.targets.begin(), outcome.targets.end()), 2'500'000);
  EXPECT_EQ(estimator.loss_fraction(), 0);
}

TEST(Estimator, AGrowingQueueLowersTheEstimateToWhatGetsThrough) {
  Estimator estimator({.min_bps = 100'000, .start_bps = 1'500'000, .desired_bps = 4'000'000});
  const auto outcome = simulate(estimator, Path{.capacity_bps = 600'000}, 10s);
  EXPECT_TRUE(outcome.overused);
  EXPECT_LT(estimator.target_bps(), 750'000);
  EXPECT_GE(estimator.target_bps(), 100'000);
}

TEST(Estimator, TenPercentLossLowersTheEstimate) {
  Estimator estimator({.min_bps = 100'000, .start_bps = 1'000'000, .desired_bps = 4'000'000});
  const auto outcome = simulate(estimator, Path{.lose_every = 10}, 5s);
  EXPECT_NEAR(estimator.loss_fraction(), 0.10, 0.02);
  EXPECT_LT(estimator.target_bps(), 800'000);
  EXPECT_FALSE(outcome.overused) << "the delay did not change";
}

TEST(Estimator, TheDesiredRateCapsTheEstimateAtOnce) {
  Estimator estimator({.min_bps = 100'000, .start_bps = 2'000'000, .desired_bps = 4'000'000});
  estimator.set_desired(500'000);
  EXPECT_EQ(estimator.target_bps(), 500'000);
  (void)simulate(estimator, Path{}, 5s);
  EXPECT_EQ(estimator.target_bps(), 500'000);
  estimator.set_desired(10);
  EXPECT_EQ(estimator.target_bps(), 100'000) << "never below the floor";
}

TEST(TransportFeedbackParser, ReadsChunksAndDeltas) {
  // base 0xFFFE, 5 packets; a two-bit status vector: small, not received, large (negative),
  // small, small; reference time 2 (128 ms); then the deltas and padding to a whole word.
  const std::vector<uint8_t> packet = {
      0xAF,        205,         0x00, 0x07,        // V=2 P=1 FMT=15, PT 205, 8 words in all
      0x00,        0x00,        0x00, 0x01,        // sender SSRC
      0x00,        0x00,        0x00, 0x02,        // media SSRC
      0xFF,        0xFE,        0x00, 0x05,        // base sequence, status count
      0x00,        0x00,        0x02, 0x07,        // reference time 2, feedback count 7
      0b1101'0010, 0b0101'0000,                    // status vector: 1 0 2 1 1 (and two unused)
      0x04,        0xFF,        0xFC, 0x08, 0x00,  // deltas: 1 ms, -1 ms, 2 ms, 0 ms
      0x00,        0x00,        0x00, 0x00, 0x05,  // padding, its own count last
  };
  const auto fb = parse_transport_feedback(packet);
  ASSERT_TRUE(fb);
  EXPECT_EQ(fb->sender_ssrc, 1u);
  EXPECT_EQ(fb->media_ssrc, 2u);
  EXPECT_EQ(fb->base_seq, 0xFFFE);
  EXPECT_EQ(fb->feedback_count, 7);
  const std::vector<std::optional<Micros>> want = {129ms, std::nullopt, 128ms, 130ms, 130ms};
  EXPECT_EQ(fb->arrivals, want);

  // A run-length chunk: 300 packets, none received.
  const std::vector<uint8_t> run = {0x8F, 205,  0x00, 0x05, 0, 0, 0, 1, 0,    0,    0,    2,
                                    0x00, 0x10, 0x01, 0x2C, 0, 0, 0, 0, 0x01, 0x2C, 0x00, 0x00};
  const auto lost = parse_transport_feedback(run);
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->arrivals.size(), 300u);
  EXPECT_TRUE(std::none_of(lost->arrivals.begin(), lost->arrivals.end(),
                           [](const auto& a) { return a.has_value(); }));
}

TEST(TransportFeedbackParser, RefusesWhatDoesNotHoldTogether) {
  std::vector<uint8_t> good = {0x8F, 205,  0x00, 0x05, 0, 0, 0, 1, 0,    0,    0,    2,
                               0x00, 0x10, 0x00, 0x01, 0, 0, 0, 0, 0x20, 0x01, 0x04, 0x00};
  ASSERT_TRUE(parse_transport_feedback(good));
  auto with = [&](size_t at, uint8_t value) {
    auto b = good;
    b[at] = value;
    return b;
  };
  const std::vector<std::vector<uint8_t>> bad = {
      std::vector<uint8_t>(good.begin(), good.begin() + 19),  // shorter than the fixed part
      with(0, 0x4F),                                          // version 1
      with(0, 0x81),                                          // a NACK, not feedback
      with(1, 206),                                           // payload-specific feedback
      with(3, 0x06),                                          // length past the end
      with(15, 0x02),                                         // two statuses, one delta
      with(20, 0x60),                                         // status 3 is reserved
      with(21, 0x00),                                         // a run of zero
      with(0, 0xAF),                                          // padding count zero
  };
  for (size_t i = 0; i < bad.size(); ++i) {
    EXPECT_FALSE(parse_transport_feedback(bad[i])) << "case " << i;
  }
}

TEST(Pacer, SpreadsABurstAtTheTargetRateTimesItsFactor) {
  Pacer pacer(1'000'000);  // paced at 2.5 Mbit/s: a 1,200-byte packet each 3.84 ms
  for (uint64_t i = 0; i < 10; ++i) pacer.enqueue({std::vector<uint8_t>(1200), i}, 0ms);
  std::vector<Micros> sent;
  for (Micros now{}; now < 100ms && pacer.queued_packets() > 0; now += 100us) {
    const auto when = pacer.next_send_time(now);
    ASSERT_TRUE(when);
    const auto packet = pacer.next(now);
    EXPECT_EQ(packet.has_value(), *when <= now) << now.count();
    if (packet) {
      EXPECT_EQ(packet->tag, sent.size()) << "in order";
      sent.push_back(now);
    }
  }
  ASSERT_EQ(sent.size(), 10u);
  EXPECT_EQ(sent[0], 0ms) << "the first goes at once";
  for (size_t i = 1; i < sent.size(); ++i) {
    EXPECT_GE(sent[i] - sent[i - 1], 3700us);
    EXPECT_LE(sent[i] - sent[i - 1], 4000us);
  }
  EXPECT_FALSE(pacer.next_send_time(100ms)) << "nothing queued";
}

TEST(Pacer, ALongQueueDrainsWithinItsLimit) {
  Pacer pacer(100'000);  // 250 kbit/s would take 3.8 s for this
  for (uint64_t i = 0; i < 100; ++i) pacer.enqueue({std::vector<uint8_t>(1200), i}, 0ms);
  Micros now{};
  while (pacer.queued_packets() > 0 && now < 5s) {
    while (pacer.next(now)) {
    }
    now += 1ms;
  }
  EXPECT_LE(now, Pacer::kMaxQueueDelay + 100ms);

  // An idle spell saves up no more than a few milliseconds of sending.
  Pacer idle(1'000'000);
  idle.enqueue({std::vector<uint8_t>(1200), 0}, 0ms);
  ASSERT_TRUE(idle.next(0ms));
  for (uint64_t i = 0; i < 10; ++i) idle.enqueue({std::vector<uint8_t>(1200), i}, 10s);
  int at_once = 0;
  while (idle.next(10s)) ++at_once;
  EXPECT_LE(at_once, 2);
}

}  // namespace
}  // namespace vemlar::stream::rtc
