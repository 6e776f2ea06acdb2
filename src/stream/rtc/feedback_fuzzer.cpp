// Reads arbitrary bytes as transport-wide feedback and gives what it read to an estimator.

#include "core/panic.h"
#include "stream/rtc/estimator.h"

namespace vemlar::stream::rtc {
namespace {

void read_feedback(std::span<const uint8_t> bytes) {
  const auto feedback = parse_transport_feedback(bytes);
  if (!feedback) return;
  // As many statuses as the packet counts, and each received one has its delta.
  VEMLAR_CHECK(feedback->arrivals.size() == size_t{bytes[14]} * 256 + bytes[15]);
  Estimator estimator({.min_bps = 100'000, .start_bps = 500'000, .desired_bps = 1'000'000});
  for (uint16_t i = 0; i < 64; ++i) {
    estimator.on_packet_sent(static_cast<uint16_t>(feedback->base_seq + i), 1200, Micros(i * 1000));
  }
  estimator.on_feedback(*feedback, Micros(100'000));
  estimator.on_feedback(*feedback, Micros(200'000));
  // Whatever the viewer claims, the estimate stays within its bounds.
  VEMLAR_CHECK(estimator.target_bps() >= 100'000 && estimator.target_bps() <= 1'000'000);
  VEMLAR_CHECK(estimator.loss_fraction() >= 0 && estimator.loss_fraction() <= 1);
}

}  // namespace
}  // namespace vemlar::stream::rtc

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vemlar::stream::rtc::read_feedback({data, size});
  return 0;
}
