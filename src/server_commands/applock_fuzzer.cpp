// Reads arbitrary bytes as the consent answer's app-lock instruction, and makes the lock window's
// address from what reads.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/panic.h"
#include "core/text.h"
#include "server_commands/applock.h"

namespace vemlar::applock {
namespace {

bool is_address_safe(char c) { return core::is_ascii_alphanumeric_or(c, "%"); }

void read_as_instruction(std::string_view text) {
  const auto value = json::parse(text);
  if (!value) return;
  const std::optional<Open> open = Open::from_wire(*value);
  if (!open) return;
  if (open->by) {
    VEMLAR_CHECK(!open->by->empty() && core::count_scalars(*open->by) <= kMaxBy);
    VEMLAR_CHECK(core::trim(*open->by) == *open->by);
  }
  // The name goes into the address encoded, and cannot add a key of its own.
  const std::string page = window_page(*open);
  const std::string_view prefix = "index.html?view=app-lock&by=";
  VEMLAR_CHECK(page.starts_with(prefix));
  const std::string_view by = std::string_view(page).substr(prefix.size());
  const std::string_view encoded = by.substr(0, by.find("&at="));
  VEMLAR_CHECK(std::all_of(encoded.begin(), encoded.end(), is_address_safe));
}

}  // namespace
}  // namespace vemlar::applock

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vemlar::applock::read_as_instruction({reinterpret_cast<const char*>(data), size});
  return 0;
}
