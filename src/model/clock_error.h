#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/clock.h"

// The computer's wall clock may be wrong. The server's Date headers tell the true time, which is
// kept against the steady clock so that setting the wall clock afterwards cannot mislead.
namespace vemlar::clock_error {

// Unix milliseconds of a date such as "Sun, 06 Nov 1994 08:49:37 GMT". The obsolete HTTP forms are
// refused.
[[nodiscard]] std::optional<int64_t> date_header_ms(std::string_view header);

// Notes that the server says the true time is `true_ms` now. A time more than a day from the one
// known, and from the computer's own clock, is taken only once another answer, at least ten
// seconds later, agrees with it.
void observe(const core::Clock& clock, int64_t true_ms);

// The true time less the steady clock; nothing until the server has been heard.
[[nodiscard]] std::optional<int64_t> anchor();

// How far the wall clock is ahead of the true time, to the nearest second.
[[nodiscard]] std::optional<int64_t> now_s(const core::Clock& clock);

// The same for a moment at which the wall clock less the steady clock was `wall_less_steady_ms`.
[[nodiscard]] int64_t error_s(int64_t wall_less_steady_ms, int64_t anchor);

// Returns to not having heard the server. For tests that share a process.
void forget();

}  // namespace vemlar::clock_error
