#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace vemlar::platform {

// The size and decorations that each window last had, kept in ".window-state.json".
class WindowStateFile {
 public:
  struct Entry {
    std::string label;
    uint16_t width = 0;  // Logical points.
    uint16_t height = 0;
    bool decorated = true;

    bool operator==(const Entry&) const = default;

    static constexpr auto json_record() {
      return json::record(json::field("label", &Entry::label), json::field("width", &Entry::width),
                          json::field("height", &Entry::height),
                          json::field("decorated", &Entry::decorated));
    }
  };

  // A file that cannot be read counts as empty. Without a folder nothing outlives the process.
  explicit WindowStateFile(std::optional<std::filesystem::path> dir);

  [[nodiscard]] std::optional<Entry> find(std::string_view label) const;
  void remember(const Entry& entry);
  // Writes the file if anything has changed.
  void save();

 private:
  std::optional<std::filesystem::path> dir_;
  std::vector<Entry> entries_;
  bool changed_ = false;
};

}  // namespace vemlar::platform
