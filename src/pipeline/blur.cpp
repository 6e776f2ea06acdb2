#include "pipeline/blur.h"

namespace vemlar::blur {

std::string safe_reason(std::string_view reason) {
  const bool plain =
      reason.find_first_not_of("0123456789_abcdefghijklmnopqrstuvwxyz") == reason.npos;
  return std::string(plain && !reason.empty() && reason.size() <= 32 ? reason : "custom");
}

}  // namespace vemlar::blur
