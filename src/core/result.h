#pragma once

#include <type_traits>
#include <utility>

#include <tl/expected.hpp>

namespace vemlar::core {

// A value or the reason there is none. `E` is the module's own error enumeration (or a small struct
// of the enumeration and a detail), with a `text(E)` function beside it that gives its fixed text.
// Functions that return one are marked [[nodiscard]].
template <typename T, typename E>
using Result = tl::expected<T, E>;

// The error side of any Result: `return core::fail(Error::Busy);`.
template <typename E>
[[nodiscard]] constexpr tl::unexpected<std::decay_t<E>> fail(E&& error) {
  return tl::unexpected<std::decay_t<E>>(std::forward<E>(error));
}

}  // namespace vemlar::core

// Returns the error of a failed Result from the enclosing function (not from a coroutine).
#define VEMLAR_TRY(...)                                             \
  do {                                                              \
    if (auto vemlar_tried = (__VA_ARGS__); !vemlar_tried) {         \
      return ::vemlar::core::fail(std::move(vemlar_tried).error()); \
    }                                                               \
  } while (false)
