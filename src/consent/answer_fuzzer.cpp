// Reads arbitrary bytes as a consent answer, both as a GET's text and as a POST's body, and turns
// what reads into the gate that the agent would apply.

#include "commands/consent.h"
#include "consent/answer.h"
#include "core/manual_clock.h"
#include "core/panic.h"

namespace vemlar::upload {
namespace {

void read_as_answer(std::string_view text) {
  static core::ManualClock clock;
  const auto as_text = ConsentResponse::from_text(text);
  const auto as_bytes = ConsentResponse::from_bytes(text);
  VEMLAR_CHECK(as_text.has_value() == as_bytes.has_value());
  const auto refresh = consent_refresh_from_body(text, clock);
  VEMLAR_CHECK(refresh.has_value() || !as_text || as_text->api_version != "v1");
  if (!refresh) return;
  // What the windows are sent must be JSON that reads back.
  const std::string view = json::write(commands::consent_view_of(refresh->gate));
  VEMLAR_CHECK(json::parse(view).has_value());
  if (refresh->gate.policy) VEMLAR_CHECK(json::parse(*refresh->gate.policy).has_value());
  if (refresh->gate.lock_mins)
    VEMLAR_CHECK(*refresh->gate.lock_mins >= 5 && *refresh->gate.lock_mins <= 60);
}

}  // namespace
}  // namespace vemlar::upload

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vemlar::upload::read_as_answer({reinterpret_cast<const char*>(data), size});
  return 0;
}
