#include "stream/mask.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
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

// The hidden run of one row: [first, end) holds every hidden pixel of it; empty when none is.
struct Span {
  uint32_t first = 0;
  uint32_t end = 0;
};

// Where a row of mask bytes starts and stops being non-zero, eight bytes at a time.
Span hidden_span(const uint8_t* row, size_t length) {
  size_t first = 0;
  while (first + 8 <= length) {
    uint64_t word;
    std::memcpy(&word, row + first, 8);
    if (word != 0) break;
    first += 8;
  }
  while (first < length && row[first] == 0) ++first;
  if (first == length) return {};
  size_t end = length;
  while (end - first >= 8) {
    uint64_t word;
    std::memcpy(&word, row + end - 8, 8);
    if (word != 0) break;
    end -= 8;
  }
  while (row[end - 1] == 0) --end;
  return {static_cast<uint32_t>(first), static_cast<uint32_t>(end)};
}

}  // namespace

void obscure(const FrameView& frame, std::optional<Mask> mask) {
  if (frame.width == 0 || frame.height == 0 || frame.pixels == nullptr) return;
  const uint32_t width = frame.width;
  const uint32_t height = frame.height;
  const Grid grid = grid_for(width, height);
  const uint32_t C = grid.columns;
  const uint32_t R = grid.rows;

  // The hidden run of each row that is written. Only the grid cells and stretched samples that
  // these runs read are worked out: a mask over a small part of the frame costs little more
  // than that part, and every value computed is the one the whole frame's pass would give.
  std::vector<Span> spans(height);
  for (uint32_t y = 0; y < height; ++y) {
    if (!row_fits(frame, y)) continue;
    if (!mask) {
      spans[y] = {0, width};
      continue;
    }
    if (y >= mask->height) continue;
    const size_t at = size_t{y} * mask->width;
    if (at >= mask->bytes.size()) continue;
    const size_t left = std::min<size_t>({mask->width, mask->bytes.size() - at, width});
    spans[y] = hidden_span(mask->bytes.data() + at, left);
  }

  // Per grid row, the cells and the pixel columns its stretched row is needed for.
  struct Needed {
    uint32_t first_cell = UINT32_MAX;
    uint32_t end_cell = 0;
    uint32_t first_x = UINT32_MAX;
    uint32_t end_x = 0;
  };
  std::vector<Needed> needed(R);
  bool any = false;
  for (uint32_t y = 0; y < height; ++y) {
    const Span s = spans[y];
    if (s.first >= s.end) continue;
    any = true;
    const Weight v = weight_at(y, height, R);
    const uint32_t first_cell = weight_at(s.first, width, C).low;
    const uint32_t end_cell = weight_at(s.end - 1, width, C).high + 1;
    for (const uint32_t r : {v.low, v.high}) {
      Needed& n = needed[r];
      n.first_cell = std::min(n.first_cell, first_cell);
      n.end_cell = std::max(n.end_cell, end_cell);
      n.first_x = std::min(n.first_x, s.first);
      n.end_x = std::max(n.end_x, s.end);
    }
  }
  if (!any) return;

  // The pixel columns of each grid column: [column_start[j], column_start[j + 1]).
  std::vector<uint32_t> column_start(C + 1, width);
  for (uint32_t x = width; x-- > 0;)
    column_start[std::min<uint32_t>(C - 1, static_cast<uint32_t>(uint64_t{x} * C / width))] = x;
  for (uint32_t j = C; j-- > 0;) column_start[j] = std::min(column_start[j], column_start[j + 1]);
  std::vector<uint32_t> column_pixels(C, 0);
  for (uint32_t j = 0; j < C; ++j) column_pixels[j] = column_start[j + 1] - column_start[j];

  // Reduce: sums of the rows that fit, alpha unread. Each grid column's run of pixels is summed in
  // registers, which keeps this pass cheap.
  std::vector<uint32_t> row_count(R, 0);
  std::vector<std::array<uint32_t, 3>> sums(size_t{R} * C, {0, 0, 0});
  for (uint32_t y = 0; y < height; ++y) {
    if (!row_fits(frame, y)) continue;
    const uint32_t r = std::min<uint32_t>(R - 1, static_cast<uint32_t>(uint64_t{y} * R / height));
    ++row_count[r];
    const Needed& n = needed[r];
    const uint8_t* row = frame.pixels + size_t{y} * frame.bytes_per_row;
    auto* cells = &sums[size_t{r} * C];
    for (uint32_t j = n.first_cell; j < n.end_cell; ++j) {
      // Blue and red, and green and alpha, side by side in 16-bit lanes of one word; a lane holds
      // the sum of 257 bytes before it could carry into the next, so it is emptied every 256.
      uint64_t blue = 0;
      uint64_t green = 0;
      uint64_t red = 0;
      for (uint32_t x = column_start[j]; x < column_start[j + 1];) {
        const uint32_t run_end = std::min(column_start[j + 1], x + 256);
        uint32_t blue_red = 0;
        uint32_t green_alpha = 0;
        for (; x < run_end; ++x) {
          uint32_t pixel;
          std::memcpy(&pixel, row + size_t{4} * x, 4);
          blue_red += pixel & 0x00FF00FFu;
          green_alpha += (pixel >> 8) & 0x00FF00FFu;
        }
        blue += blue_red & 0xFFFFu;
        red += blue_red >> 16;
        green += green_alpha & 0xFFFFu;
      }
      cells[j][0] += static_cast<uint32_t>(blue);
      cells[j][1] += static_cast<uint32_t>(green);
      cells[j][2] += static_cast<uint32_t>(red);
    }
  }

  std::vector<std::array<uint32_t, 3>> averages(size_t{R} * C);
  for (uint32_t r = 0; r < R; ++r) {
    for (uint32_t j = needed[r].first_cell; j < needed[r].end_cell; ++j) {
      uint32_t d = row_count[r] * column_pixels[j];
      if (d == 0) d = 1;
      for (int c = 0; c < 3; ++c) averages[size_t{r} * C + j][c] = sums[size_t{r} * C + j][c] / d;
    }
  }

  // Stretch each grid row across the columns it is needed for, in 8.8 fixed point.
  std::vector<Weight> across(width);
  for (uint32_t x = 0; x < width; ++x) across[x] = weight_at(x, width, C);
  std::vector<std::array<uint16_t, 3>> stretched(size_t{R} * width);
  for (uint32_t r = 0; r < R; ++r) {
    for (uint32_t x = needed[r].first_x; x < needed[r].end_x; ++x) {
      const Weight w = across[x];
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
    const Span s = spans[y];
    if (s.first >= s.end) continue;
    const Weight v = weight_at(y, height, R);
    const auto* top = &stretched[size_t{v.low} * width];
    const auto* bottom = &stretched[size_t{v.high} * width];
    uint8_t* row = frame.pixels + size_t{y} * frame.bytes_per_row;
    const uint8_t* mask_row = mask ? mask->bytes.data() + size_t{y} * mask->width : nullptr;
    // Both weights are 8.8 fixed point, so a channel stays within 32 bits and at most 255.
    const uint32_t top_weight = 256 - v.weight;
    const uint32_t bottom_weight = v.weight;
    for (uint32_t x = s.first; x < s.end; ++x) {
      if (mask_row != nullptr && mask_row[x] == 0) continue;
      for (int c = 0; c < 3; ++c) {
        row[4 * x + c] = static_cast<uint8_t>(
            (uint32_t{top[x][c]} * top_weight + uint32_t{bottom[x][c]} * bottom_weight + 32768) >>
            16);
      }
    }
  }
}

}  // namespace vemlar::stream::mask
