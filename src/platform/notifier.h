#pragma once

#include <string_view>

namespace vemlar::platform {

// Desktop notifications. Thread-safe.
class Notifier {
 public:
  virtual ~Notifier() = default;

  // Both texts are plain text. Never waits for the desktop, so the main thread may call it too.
  virtual void show(std::string_view title, std::string_view body) = 0;
};

}  // namespace vemlar::platform
