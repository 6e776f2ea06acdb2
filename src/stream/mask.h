#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// Makes the hidden parts of a live frame unreadable in place: their colour becomes that of a
// coarse grid of block averages (at most 48 columns) stretched back bilinearly, so that only large
// colour areas survive.
namespace vemlar::stream::mask {

// B, G, R, A bytes; `length` bytes are there to touch (a last row may be short).
struct FrameView {
  uint8_t* pixels = nullptr;
  size_t length = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  size_t bytes_per_row = 0;
};

// One byte per pixel, row-major; non-zero hides the pixel.
struct Mask {
  std::span<const uint8_t> bytes;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Without a mask the whole frame is hidden. The averages always come from the whole frame.
void obscure(const FrameView& frame, std::optional<Mask> mask);

// The grid obscure uses for a frame of this size: min(width, 48) columns, rows about square.
struct Grid {
  uint32_t columns = 0;
  uint32_t rows = 0;
};
Grid grid_for(uint32_t width, uint32_t height);

}  // namespace vemlar::stream::mask
