#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vemlar::platform {

// width x height bytes of brightness, rows from the top.
struct GreyImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

// Text recognition. Blocking; safe to call from several threads at once.
class TextReader {
 public:
  virtual ~TextReader() = default;

  // The first `max_lines` lines of text from the top, each as one text; none when the reader
  // cannot run.
  [[nodiscard]] virtual std::optional<std::vector<std::string>> read_lines(const GreyImage& image,
                                                                           size_t max_lines) = 0;
};

}  // namespace vemlar::platform
