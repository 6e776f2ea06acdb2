#pragma once

#include <atomic>
#include <mutex>

#include "platform/text_reader.h"

namespace vemlar::platform {

// Reads the lines the test chose, whatever the picture.
class FakeTextReader final : public TextReader {
 public:
  std::optional<std::vector<std::string>> read_lines(const GreyImage& image,
                                                     size_t max_lines) override {
    const std::lock_guard lock(mutex_);
    ++reads;
    last_width = image.width;
    last_height = image.height;
    if (!lines) return std::nullopt;
    std::vector<std::string> out = *lines;
    if (out.size() > max_lines) out.resize(max_lines);
    return out;
  }

  std::optional<std::vector<std::string>> lines = std::vector<std::string>{};
  int reads = 0;
  uint32_t last_width = 0;
  uint32_t last_height = 0;

 private:
  std::mutex mutex_;
};

}  // namespace vemlar::platform
