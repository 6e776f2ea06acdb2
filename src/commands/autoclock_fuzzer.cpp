// Reads arbitrary bytes as the server's attendance setting, as "autoclock.json" and as the server's
// answer to an offline-time claim.

#include <string>
#include <string_view>

#include "commands/autoclock.h"
#include "commands/away.h"
#include "core/panic.h"

namespace vemlar::autoclock {
namespace {

bool within_limits(const Setting& setting) {
  const auto fits = [](int64_t mins) { return mins >= 15 && mins <= 240; };
  return fits(setting.away_mins) && (!setting.after_shift || fits(setting.after_shift->mins));
}

// What is kept must read back as it was.
void check_kept(const Memory& memory) {
  VEMLAR_CHECK(within_limits(memory.setting));
  VEMLAR_CHECK(read_memory(write_memory(memory)) == memory);
}

void read_everything(std::string_view bytes) {
  if (const auto wire = json::parse(bytes)) {
    check_kept({.setting = Setting::from_wire(*wire)});
  }
  check_kept(read_memory(bytes));

  const away::AwayResult result =
      away::result_of(upload::http::Response{.status = 200, .body = std::string(bytes)});
  if (result.result == "sent") {
    VEMLAR_CHECK(result.status == "pending" || result.status == "approved");
  } else {
    VEMLAR_CHECK(result.result == "unreachable" || (result.result == "refused" && result.reason));
  }
}

}  // namespace
}  // namespace vemlar::autoclock

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vemlar::autoclock::read_everything({reinterpret_cast<const char*>(data), size});
  return 0;
}
