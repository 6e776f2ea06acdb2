#pragma once

#include <string_view>

namespace vemlar::permissions {

// Whether the page in the window `label` may make this call. A name with a colon is an operation of
// the window shell and needs a grant; any other is one of the program's own commands, open to all.
[[nodiscard]] bool allows(std::string_view label, std::string_view name);

}  // namespace vemlar::permissions
