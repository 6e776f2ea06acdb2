#include "runtime/application.h"

#include <cstdlib>

#include "core/text.h"

namespace vemlar::runtime {

std::string api_base_url() {
  const char* const url = std::getenv("VEMLAR_API_URL");
  if (url != nullptr && *url != '\0' && core::is_valid_utf8(url)) return url;
  return VEMLAR_DEFAULT_API_URL;
}

}  // namespace vemlar::runtime
