#pragma once

#include <string>
#include <vector>

#include "core/shared.h"
#include "platform/notifier.h"

namespace vemlar::platform {

class FakeNotifier final : public Notifier {
 public:
  struct Shown {
    std::string title;
    std::string body;
    std::string sound = {};  // Empty for none.
    bool operator==(const Shown&) const = default;
  };

  void show(std::string_view title, std::string_view body) override {
    shown_.update([&](auto& all) { all.push_back({std::string(title), std::string(body)}); });
  }

  void show_with_sound(std::string_view title, std::string_view body,
                       std::string_view sound_name) override {
    shown_.update([&](auto& all) {
      all.push_back({std::string(title), std::string(body), std::string(sound_name)});
    });
  }

  // Oldest first.
  [[nodiscard]] std::vector<Shown> shown() const { return shown_.get(); }

 private:
  core::Shared<std::vector<Shown>> shown_;
};

}  // namespace vemlar::platform
