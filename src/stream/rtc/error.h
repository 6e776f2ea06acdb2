#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "core/result.h"

namespace vemlar::stream::rtc {

// The error of the whole RTC layer: one text, either one of its own fixed texts or the display
// text of the failing component's error.
struct RtcError {
  std::string text;

  bool operator==(const RtcError&) const = default;
};

[[nodiscard]] inline RtcError err(std::string_view text) { return RtcError{std::string(text)}; }
[[nodiscard]] inline RtcError err(const std::error_code& error) {
  return RtcError{error.message()};
}
// From errno as it stands.
[[nodiscard]] RtcError os_err();

template <typename T>
using RtcResult = core::Result<T, RtcError>;

}  // namespace vemlar::stream::rtc
