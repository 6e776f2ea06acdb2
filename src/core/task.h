#pragma once

#include <utility>  // Asio 1.81 uses std::exchange without including it.

#include <boost/asio/awaitable.hpp>

namespace vemlar::core {

// A coroutine. It starts when awaited or spawned, so one that outlives its caller must take its
// arguments by value.
//
// g++ 12 destroys some temporaries twice when they are made inside a co_await expression: lambdas
// with owning captures and braced aggregates with owning members. Name those first and move them
// in. It also evaluates a co_await in the arm of `?:`, `&&` or `||` that should be skipped.
template <typename T = void>
using Task = boost::asio::awaitable<T>;

}  // namespace vemlar::core
