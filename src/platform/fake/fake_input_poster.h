#pragma once

#include <atomic>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/remote_desk.h"

namespace vemlar::platform {

// Notes each call as a line such as "move 10,20.5", "button 1 down", "key AC01/30 up" or
// "type U+00E9", in order. Safe to read from another thread than the one posting.
class FakeInputPoster final : public InputPoster {
 public:
  bool available() override { return is_available; }
  void move_to(Point position) override {
    std::ostringstream call;
    call << "move " << position.x << ',' << position.y;
    note(call.str());
  }
  void button(unsigned x_button, bool down) override {
    note("button " + std::to_string(x_button) + (down ? " down" : " up"));
  }
  void key(std::string_view xkb_name, unsigned evdev_code, bool down) override {
    note("key " + std::string(xkb_name) + '/' + std::to_string(evdev_code) +
         (down ? " down" : " up"));
  }
  bool type(char32_t code_point) override {
    char text[16];
    std::snprintf(text, sizeof text, "type U+%04X", static_cast<unsigned>(code_point));
    note(text);
    return untypable.find(code_point) == std::u32string::npos;
  }

  [[nodiscard]] std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The calls since the last `take`.
  [[nodiscard]] std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(calls_, {});
  }

  std::atomic<bool> is_available = true;
  // Characters that `type` says it could not type; set before the poster is used.
  std::u32string untypable;

 private:
  void note(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace vemlar::platform
