#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/geometry.h"

namespace vemlar::platform {

// Posts input on this desktop as if the person made it. Made on, and used by, one control thread
// only; dropping it undoes what it set up (such as borrowed keyboard mappings).
class InputPoster {
 public:
  virtual ~InputPoster() = default;
  // Whether input can be posted here at all.
  [[nodiscard]] virtual bool available() = 0;
  // The pointer to a position in pixels of the whole screen.
  virtual void move_to(Point position) = 0;
  // X button numbers: 1 left, 2 middle, 3 right, 4 to 7 the wheel's clicks.
  virtual void button(unsigned x_button, bool down) = 0;
  // A physical key by its XKB name ("AC01"), or by `evdev_code` where the keymap has no such name.
  virtual void key(std::string_view xkb_name, unsigned evdev_code, bool down) = 0;
  // Types one character; false when it could not, as where the keyboard layout lacks it.
  virtual bool type(char32_t code_point) = 0;
};

// The desktop's plain-text clipboard. Callable from any thread but the main one, whose loop it
// needs.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Counts the clipboard's changes of owner, from any start.
  [[nodiscard]] virtual uint64_t change_count() = 0;
  // Whether this program holds the clipboard now, as after `set_text`.
  [[nodiscard]] virtual bool owned() = 0;
  // Its plain text; nothing when it holds none or does not answer within a second.
  [[nodiscard]] virtual std::optional<std::string> text() = 0;
  virtual void set_text(std::string text) = 0;
};

// What remote control reaches on this computer. Empty members: that part is missing here.
struct RemoteDesk {
  // Call on the thread that will post.
  std::function<std::unique_ptr<InputPoster>()> poster;
  std::shared_ptr<Clipboard> clipboard;
  // The person's Downloads folder; nothing when the desktop names none.
  std::function<std::optional<std::filesystem::path>()> downloads;
  // Asks the person for one file to send. Returns at once; `chosen` is called once, from any
  // thread, with the path or with nothing (cancelled, or no picker could be shown).
  using Chosen = std::function<void(std::optional<std::filesystem::path>)>;
  std::function<void(Chosen chosen)> pick_file;
};

}  // namespace vemlar::platform
