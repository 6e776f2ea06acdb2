#pragma once

#include <atomic>
#include <string>
#include <string_view>

// What the other subsystems see of a live session.
namespace vemlar::live {

// A remote controller is in control of this computer. While it is, nothing that changes what the
// person has agreed to may be done from the windows.
inline std::atomic<bool> CONTROLLING = false;

// The person asked for remote control to stop; the control session ends at its next tick.
inline std::atomic<bool> STOP = false;

// Percent-encodes a value for a window address: ASCII letters and digits stay, every other byte
// becomes "%" and two upper-case hexadecimal digits.
[[nodiscard]] std::string query_value(std::string_view value);

}  // namespace vemlar::live
