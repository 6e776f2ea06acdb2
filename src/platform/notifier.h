#pragma once

#include <string_view>

namespace vemlar::platform {

// Desktop notifications. Thread-safe.
class Notifier {
 public:
  virtual ~Notifier() = default;

  // Both texts are plain text. Never waits for the desktop, so the main thread may call it too.
  virtual void show(std::string_view title, std::string_view body) = 0;
  // The same with a sound of the desktop's sound theme ("message-new-instant").
  virtual void show_with_sound(std::string_view title, std::string_view body,
                               std::string_view sound_name) {
    static_cast<void>(sound_name);
    show(title, body);
  }
};

}  // namespace vemlar::platform
