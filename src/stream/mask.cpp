#include "stream/mask.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace vemlar::stream::mask {

Grid grid_for(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return {};
  const uint64_t columns = std::min<uint32_t>(width, 48);
  const uint64_t rows = (uint64_t{height} * columns + width / 2) / width;
  return {static_cast<uint32_t>(columns), static_cast<uint32_t>(std::max<uint64_t>(1, rows))};
}

namespace {

bool row_fits(const FrameView& frame, uint32_t y) {
  const size_t start = size_t{y} * frame.bytes_per_row;
  const size_t bytes = size_t{frame.width} * 4;
  return start <= frame.length && bytes <= frame.length - start;
}

// Where a bilinear sample at pixel centre `i` of `size` falls on a grid of `cells`: the two cells
// and the weight of the second in 1/256.
struct Weight {
  uint32_t low = 0;
  uint32_t high = 0;
  uint32_t weight = 0;
};

Weight weight_at(uint32_t i, uint32_t size, uint32_t cells) {
  float f =
      ((static_cast<float>(i) + 0.5f) * static_cast<float>(cells)) / static_cast<float>(size) -
      0.5f;
  if (f < 0) f = 0;
  const uint32_t low = std::min(cells - 1, static_cast<uint32_t>(std::floor(f)));
  const uint32_t high = std::min(cells - 1, low + 1);
  const float frac = f - std::trunc(f);
  return {low, high, static_cast<uint32_t>(std::lround(frac * 256.0f))};
}

}  // namespace

void obscure(const FrameView& frame, std::optional<Mask> mask) {
  if (frame.width == 0 || frame.height == 0 || frame.pixels == nullptr) return;
  const uint32_t width = frame.width;
  const uint32_t height = frame.height;
  const Grid grid = grid_for(width, height);
  const uint32_t C = grid.columns;
  const uint32_t R = grid.rows;

  // Grid column of every pixel column, and the number of pixels each grid column holds.
  std::vector<uint32_t> column_of(width);
  std::vector<uint32_t> column_pixels(C, 0);
  for (uint32_t x = 0; x < width; ++x) {
    column_of[x] = std::min<uint32_t>(C - 1, static_cast<uint32_t>(uint64_t{x} * C / width));
    ++column_pixels[column_of[x]];
  }

  // Reduce: sums of the rows that fit, alpha unread.
  std::vector<uint32_t> row_count(R, 0);
  std::vector<std::array<uint32_t, 3>> sums(size_t{R} * C, {0, 0, 0});
  for (uint32_t y = 0; y < height; ++y) {
    if (!row_fits(frame, y)) continue;
    const uint32_t r = std::min<uint32_t>(R - 1, static_cast<uint32_t>(uint64_t{y} * R / height));
    ++row_count[r];
    const uint8_t* row = frame.pixels + size_t{y} * frame.bytes_per_row;
    auto* cells = &sums[size_t{r} * C];
    for (uint32_t x = 0; x < width; ++x) {
      auto& cell = cells[column_of[x]];
      cell[0] += row[4 * x];
      cell[1] += row[4 * x + 1];
      cell[2] += row[4 * x + 2];
    }
  }

  std::vector<std::array<uint32_t, 3>> averages(size_t{R} * C);
  for (uint32_t r = 0; r < R; ++r) {
    for (uint32_t j = 0; j < C; ++j) {
      uint32_t d = row_count[r] * column_pixels[j];
      if (d == 0) d = 1;
      for (int c = 0; c < 3; ++c) averages[size_t{r} * C + j][c] = sums[size_t{r} * C + j][c] / d;
    }
  }

  // Stretch each grid row across the frame's width, in 8.8 fixed point.
  std::vector<std::array<uint16_t, 3>> stretched(size_t{R} * width);
  for (uint32_t x = 0; x < width; ++x) {
    const Weight w = weight_at(x, width, C);
    for (uint32_t r = 0; r < R; ++r) {
      const auto& left = averages[size_t{r} * C + w.low];
      const auto& right = averages[size_t{r} * C + w.high];
      for (int c = 0; c < 3; ++c) {
        const uint64_t value = uint64_t{left[c]} * (256 - w.weight) + uint64_t{right[c]} * w.weight;
        stretched[size_t{r} * width + x][c] =
            static_cast<uint16_t>(std::min<uint64_t>(value, 65535));
      }
    }
  }

  for (uint32_t y = 0; y < height; ++y) {
    if (!row_fits(frame, y)) continue;
    const Weight v = weight_at(y, height, R);
    const auto* top = &stretched[size_t{v.low} * width];
    const auto* bottom = &stretched[size_t{v.high} * width];
    uint8_t* row = frame.pixels + size_t{y} * frame.bytes_per_row;
    const uint8_t* mask_row = nullptr;
    if (mask) {
      if (y >= mask->height) continue;
      const size_t at = size_t{y} * mask->width;
      if (at >= mask->bytes.size()) continue;
      mask_row = mask->bytes.data() + at;
    }
    const size_t mask_left =
        mask ? std::min<size_t>(mask->width, mask->bytes.size() - size_t{y} * mask->width) : width;
    for (uint32_t x = 0; x < width; ++x) {
      if (mask_row != nullptr && (x >= mask_left || mask_row[x] == 0)) continue;
      for (int c = 0; c < 3; ++c) {
        const uint64_t value =
            (uint64_t{top[x][c]} * (256 - v.weight) + uint64_t{bottom[x][c]} * v.weight + 32768) >>
            16;
        row[4 * x + c] = static_cast<uint8_t>(std::min<uint64_t>(value, 255));
      }
    }
  }
}

}  // namespace vemlar::stream::mask
