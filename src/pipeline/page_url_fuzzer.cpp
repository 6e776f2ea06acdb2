// Cleans arbitrary bytes as a browser's page address.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/panic.h"
#include "core/text.h"
#include "pipeline/browser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const auto clean = vemlar::browser::sanitise_page_url(raw);
  if (clean) {
    // What is recorded is short, valid text of a web address, and cleans to itself.
    // Longer only as scheme, host and "/".
    VEMLAR_CHECK(clean->size() <= 2048 || clean->find('/', 8) == clean->size() - 1);
    VEMLAR_CHECK(clean->starts_with("http://") || clean->starts_with("https://"));
    VEMLAR_CHECK(vemlar::core::is_valid_utf8(*clean));
    VEMLAR_CHECK(clean->find_first_of("?# ") == std::string::npos);
    VEMLAR_CHECK(vemlar::browser::sanitise_page_url(*clean) == clean);
  }
  return 0;
}
