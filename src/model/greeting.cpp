#include "model/greeting.h"

#include "core/text.h"

namespace vemlar::greeting {

SharedGreeting shared() { return {}; }

void set(const SharedGreeting& greeting, std::optional<std::string> display_name) {
  greeting.set({std::move(display_name)});
}

std::optional<std::string> read(const SharedGreeting& greeting) {
  return first_name(greeting.get().display_name.value_or(""));
}

std::optional<std::string> first_name(std::string_view display_name) {
  constexpr size_t kLongest = 24;
  const std::string_view name = core::trim_if(
      core::pop_word(display_name), [](char32_t scalar) { return !core::is_alphanumeric(scalar); });
  if (name.empty()) return std::nullopt;
  return std::string(core::first_scalars(name, kLongest));
}

}  // namespace vemlar::greeting
