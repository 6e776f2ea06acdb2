#include "runtime/application.h"

#include <cstdlib>

#include "core/text.h"

namespace vemlar::runtime {

namespace {

const char* url_from_environment() {
  const char* const url = std::getenv("VEMLAR_API_URL");
  if (url != nullptr && *url != '\0' && core::is_valid_utf8(url)) return url;
  return nullptr;
}

}  // namespace

std::string api_base_url() {
  const char* const url = url_from_environment();
  return url != nullptr ? url : VEMLAR_DEFAULT_API_URL;
}

bool api_base_url_is_built_in() { return url_from_environment() == nullptr; }

}  // namespace vemlar::runtime
