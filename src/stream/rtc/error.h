#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

// The one error type of the RTC layer: a short text, either one of the layer's own fixed texts or
// the display text of the component that failed.
namespace vemlar::stream::rtc {

struct RtcError {
  std::string text;
  bool operator==(const RtcError&) const = default;
};

template <typename T>
using RtcResult = core::Result<T, RtcError>;

[[nodiscard]] inline tl::unexpected<RtcError> rtc_fail(std::string text) {
  return tl::unexpected<RtcError>(RtcError{std::move(text)});
}

// From anything that has a display text (an exception, an error code, a plain text).
template <typename E>
[[nodiscard]] RtcError err(const E& error) {
  if constexpr (requires { std::string(error.what()); }) {
    return RtcError{error.what()};
  } else if constexpr (requires { error.message(); }) {
    return RtcError{error.message()};
  } else {
    return RtcError{std::string(std::string_view(error))};
  }
}

}  // namespace vemlar::stream::rtc
