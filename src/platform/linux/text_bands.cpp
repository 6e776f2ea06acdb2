#include "platform/linux/text_bands.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace vemlar::platform::text_bands {

std::vector<uint8_t> quiet_rows(const GreyImage& image) {
  constexpr int kRipple = 24;           // What JPEG leaves on a flat background stays below this.
  constexpr uint32_t kBorderRows = 64;  // Taller than a heading's strokes: a panel's edge.
  const uint32_t width = image.width;
  const uint32_t height = image.height;
  const auto near = [](uint8_t a, uint8_t b) { return std::abs(int{a} - int{b}) <= kRipple; };
  const auto row = [&](uint32_t y) { return &image.pixels[size_t{y} * width]; };

  // Pixels in a column that keeps its brightness for kBorderRows rows or more. An edge between two
  // such columns is a border; a stroke of text is shorter, however much background lies beside it.
  std::vector<uint8_t> tall(size_t{width} * height, 0);
  std::vector<uint32_t> run_start(width, 0);
  for (uint32_t y = 1; y <= height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      if (y < height && near(row(y)[x], row(y - 1)[x])) continue;
      if (y - run_start[x] >= kBorderRows) {
        for (uint32_t r = run_start[x]; r < y; ++r) tall[size_t{r} * width + x] = 1;
      }
      run_start[x] = y;
    }
  }

  std::vector<uint8_t> quiet(height, 0);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* const above = row(y > 0 ? y - 1 : y);
    const uint8_t* const here = row(y);
    const uint8_t* const below = row(y + 1 < height ? y + 1 : y);
    const uint8_t* const borders = &tall[size_t{y} * width];
    bool clear = true;
    for (uint32_t x = 0; x < width && clear; ++x) {
      clear = near(here[x], above[x]) && near(here[x], below[x]) &&
              (x == 0 || near(here[x], here[x - 1]) || (borders[x] != 0 && borders[x - 1] != 0));
    }
    quiet[y] = clear ? 1 : 0;
  }
  return quiet;
}

Cut cut_near(const std::vector<uint8_t>& quiet, uint32_t wanted, uint32_t reach) {
  const auto height = static_cast<uint32_t>(quiet.size());
  if (wanted == 0 || wanted >= height) return {wanted, false};
  const uint32_t lowest = wanted > reach ? wanted - reach : 1;
  const uint32_t highest = std::min(height - 1, wanted + reach);
  for (uint32_t step = 0; step <= reach; ++step) {
    for (const uint32_t y : {wanted - std::min(step, wanted), wanted + step}) {
      if (y < lowest || y > highest || quiet[y] == 0) continue;
      uint32_t first = y;
      uint32_t last = y;
      while (first > lowest && quiet[first - 1] != 0) --first;
      while (last < highest && quiet[last + 1] != 0) ++last;
      return {first + (last - first + 1) / 2, true};
    }
  }
  return {wanted, false};
}

std::vector<Cut> plan(const std::vector<uint8_t>& quiet, uint32_t most, uint32_t reach) {
  const auto height = static_cast<uint32_t>(quiet.size());
  // text_above[y]: rows with text above row y.
  std::vector<uint32_t> text_above(size_t{height} + 1, 0);
  for (uint32_t y = 0; y < height; ++y) text_above[y + 1] = text_above[y] + (quiet[y] == 0 ? 1 : 0);
  const uint32_t text = text_above[height];
  const uint32_t bands = std::clamp<uint32_t>(text / kFewestTextRows, 1, std::max<uint32_t>(most, 1));
  std::vector<Cut> cuts{{0, true}};
  for (uint32_t i = 1; i < bands; ++i) {
    const auto share = static_cast<uint32_t>(uint64_t{text} * i / bands);
    const auto wanted = static_cast<uint32_t>(
        std::lower_bound(text_above.begin(), text_above.end(), share) - text_above.begin());
    const Cut cut = cut_near(quiet, wanted, reach);
    if (cut.row > cuts.back().row && cut.row < height) cuts.push_back(cut);
  }
  cuts.push_back({height, true});
  return cuts;
}

bool dark_background(const GreyImage& image, uint32_t top, uint32_t bottom) {
  // The commonest brightness is the background's; text and icons are the minority.
  std::array<uint32_t, 256> counts{};
  const auto* const first = image.pixels.data() + size_t{top} * image.width;
  const auto* const last = image.pixels.data() + size_t{bottom} * image.width;
  for (const auto* p = first; p < last; ++p) ++counts[*p];
  const auto commonest = std::max_element(counts.begin(), counts.end()) - counts.begin();
  return commonest < 128;
}

}  // namespace vemlar::platform::text_bands
