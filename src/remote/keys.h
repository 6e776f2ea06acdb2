#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vemlar::remote::keys {

enum class KeyClass : uint8_t { Shift = 0, Control = 1, Alt = 2, Meta = 3, None = 255 };

// One physical key, by the name the viewer's browser gives it.
struct Key {
  std::string_view name;  // W3C UI Events code value: "KeyA", "ShiftLeft".
  uint16_t mac = 0;       // The other desktop's virtual key code; kept for the viewer's peers.
  uint16_t windows = 0;   // Windows virtual-key code; kept likewise.
  KeyClass key_class = KeyClass::None;
  uint8_t extended = 0;
  std::string_view xkb;  // The XKB key name of the same key: "AC01", "LFSH".
  uint16_t evdev = 0;    // Linux input code, for a keymap that lacks the XKB name (+8 = X keycode).
};

inline constexpr size_t kKeyCount = 99;
extern const std::array<Key, kKeyCount> KEYS;

// The first row of that exact name, or null.
[[nodiscard]] const Key* find(std::string_view name);

}  // namespace vemlar::remote::keys
