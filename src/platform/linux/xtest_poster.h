#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/linux/x_display.h"
#include "platform/remote_desk.h"

namespace vemlar::platform {

// Posts input through the XTest extension on the calling thread's own X connection, whose errors
// are noted rather than fatal. The keyboard's names are read once, when the poster is made.
//
// A character is typed by putting its keysym on a keycode that has none, pressing and releasing
// it. Clients look an event up in the keymap as it is when they read it, so a keycode is given a
// new keysym only when it is the one used longest ago, and not sooner than `kReuseGap` after its
// last press; the keycodes get their empty mappings back when the poster is dropped.
class XTestPoster final : public InputPoster {
 public:
  static constexpr size_t kPoolSize = 10;
  static constexpr std::chrono::milliseconds kReuseGap{30};

  XTestPoster();
  ~XTestPoster() override;
  XTestPoster(const XTestPoster&) = delete;
  XTestPoster& operator=(const XTestPoster&) = delete;

  [[nodiscard]] bool available() override;
  void move_to(Point position) override;
  void button(unsigned x_button, bool down) override;
  void key(std::string_view xkb_name, unsigned evdev_code, bool down) override;
  bool type(char32_t code_point) override;

  // The keycodes borrowed for typing, in the order they are taken.
  [[nodiscard]] std::vector<unsigned> spare_keycodes() const;

 private:
  struct Spare {
    unsigned keycode = 0;
    unsigned long keysym = 0;  // What it holds now; 0 while it holds nothing of ours.
    uint64_t turn = 0;         // When it was last pressed, counted in characters typed.
    std::chrono::steady_clock::time_point pressed;
  };

  // The keycode that holds `keysym` now, mapping one for it; 0 when none can.
  unsigned keycode_for(unsigned long keysym);
  void restore_spares();

  x11::Display* display_ = nullptr;
  bool xtest_ = false;
  unsigned min_keycode_ = 0;
  unsigned max_keycode_ = 0;
  std::unordered_map<std::string, unsigned> keycodes_;  // By XKB key name or alias.
  std::vector<Spare> spares_;
  uint64_t typed_ = 0;
};

// The poster for this desktop, made on (and only to be used by) the calling thread.
[[nodiscard]] std::unique_ptr<InputPoster> make_xtest_poster();

}  // namespace vemlar::platform
