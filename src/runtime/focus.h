#pragma once

#include <string_view>

#include "platform/shell.h"

namespace vemlar::focus {

inline void to_front(platform::Shell& shell, std::string_view label) { shell.focus(label); }

}  // namespace vemlar::focus
