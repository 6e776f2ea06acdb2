// Reads arbitrary bytes as a kept idle stretch.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/panic.h"
#include "pipeline/idle_persist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace persist = vemlar::idle::persist;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto open = persist::from_text(text);
  if (open) {
    // What was read writes out and reads back the same, with no page address.
    for (const auto& cut : open->cuts) VEMLAR_CHECK(!cut.url);
    VEMLAR_CHECK(persist::from_text(persist::to_text(*open)) == open);
  }
  return 0;
}
