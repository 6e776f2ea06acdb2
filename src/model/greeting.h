#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/shared.h"

// The name that the tray greets the person by.
namespace vemlar::greeting {

struct Greeting {
  std::optional<std::string> display_name;  // As the server last sent it.
};

using SharedGreeting = core::Shared<Greeting>;

[[nodiscard]] SharedGreeting shared();
void set(const SharedGreeting& greeting, std::optional<std::string> display_name);
// The first name of the stored name.
[[nodiscard]] std::optional<std::string> read(const SharedGreeting& greeting);

// The first word without the punctuation around it, at most 24 characters.
[[nodiscard]] std::optional<std::string> first_name(std::string_view display_name);

}  // namespace vemlar::greeting
