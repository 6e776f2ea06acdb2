// Reads arbitrary bytes as every answer of the live relay, under every status that means something
// to one of its operations.

#include <cstdint>
#include <string_view>

#include "core/panic.h"
#include "upload/live.h"

namespace vemlar::upload {
namespace {

void read_as_every_answer(std::string_view body) {
  for (const uint16_t status : {200, 204, 302, 401, 404, 409, 503, 600}) {
    const http::Response answer{.status = status, .body = std::string(body)};
    if (const auto live = read_live(answer)) {
      VEMLAR_CHECK(answer.ok() && live->api_version == "v1");
      const LiveAnswer decided = LiveAnswer::of(*live);
      // Only a go carries a key or asks for pictures; only a stop carries a reason.
      VEMLAR_CHECK(decided.go || (!decided.pictures && !decided.viewer_key));
      VEMLAR_CHECK(!decided.go || decided.reason.empty());
    }
    if (const auto stored = read_recording(answer); stored && *stored) VEMLAR_CHECK(answer.ok());
    if (const auto stored = read_transfer(answer); stored && *stored) VEMLAR_CHECK(answer.ok());
    if (const auto ice = read_ice(answer); ice && ice->ready) VEMLAR_CHECK(answer.ok());
    if (const auto offer = read_offer(answer); offer && offer->ready) VEMLAR_CHECK(answer.ok());
    std::ignore = read_channel(answer);
  }
}

}  // namespace
}  // namespace vemlar::upload

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vemlar::upload::read_as_every_answer({reinterpret_cast<const char*>(data), size});
  return 0;
}
