#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vemlar::test {

// A white picture with `lines` of black text from the top-left, as a screen shows them; the
// bytes are red, green, blue, alpha.
struct TextPicture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};
[[nodiscard]] TextPicture render_text(uint32_t width, uint32_t height,
                                      const std::vector<std::string>& lines,
                                      int font_pixels = 16);

// A screen full of text: paragraphs of made-up working words, in columns.
[[nodiscard]] TextPicture dense_text(uint32_t width, uint32_t height);

}  // namespace vemlar::test
