// Reads arbitrary bytes as a page address.

#include <string>

#include "core/panic.h"
#include "core/url_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)vemlar::core::url_host(text);
  // A host that a web address gives reads back as itself.
  if (const auto host = vemlar::core::url_host("https://" + text); host && !host->empty()) {
    VEMLAR_CHECK(vemlar::core::url_host("https://" + *host) == *host);
  }
  return 0;
}
