#pragma once

#include <cstdint>
#include <limits>

namespace vemlar::core {

// Times come from files and from the server, so arithmetic on them stops at the limits instead of
// overflowing.

constexpr int64_t saturating_add(int64_t a, int64_t b) {
  using Limits = std::numeric_limits<int64_t>;
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? Limits::max() : Limits::min();
}

constexpr int64_t saturating_sub(int64_t a, int64_t b) {
  using Limits = std::numeric_limits<int64_t>;
  int64_t difference = 0;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  return b < 0 ? Limits::max() : Limits::min();
}

constexpr int64_t saturating_mul(int64_t a, int64_t b) {
  using Limits = std::numeric_limits<int64_t>;
  int64_t product = 0;
  if (!__builtin_mul_overflow(a, b, &product)) return product;
  return (a < 0) == (b < 0) ? Limits::max() : Limits::min();
}

// Rounds towards minus infinity; `divisor` is positive.
constexpr int64_t floor_div(int64_t value, int64_t divisor) {
  return value / divisor - (value % divisor < 0 ? 1 : 0);
}

}  // namespace vemlar::core
