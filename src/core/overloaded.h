#pragma once

namespace vemlar::core {

// One visitor from several lambdas: std::visit(core::Overloaded{[](A) {}, [](B) {}}, v).
template <typename... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// clang 14 does not deduce an aggregate's arguments by itself.
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace vemlar::core
