#pragma once

#include <cstdint>
#include <vector>

#include "platform/text_reader.h"

namespace vemlar::platform::text_bands {

// For each row of the picture, 1 when it can be cut there without cutting text: nothing starts or
// ends on the row (each pixel is as bright as those above and below it), and every edge along it
// is the side of something taller than a heading's strokes (a panel border, a scroll bar).
[[nodiscard]] std::vector<uint8_t> quiet_rows(const GreyImage& image);

// A row between two bands; a clean one cuts no line of text, so the bands need not overlap.
struct Cut {
  uint32_t row = 0;
  bool clean = false;
  friend bool operator==(const Cut&, const Cut&) = default;
};

// The middle of the run of quiet rows nearest to `wanted`, looking no further than `reach` rows
// either way (the run is taken within that reach too); else `wanted` itself, not clean.
[[nodiscard]] Cut cut_near(const std::vector<uint8_t>& quiet, uint32_t wanted, uint32_t reach);

// Where to cut a picture with these quiet rows into at most `most` bands that share its rows of
// text evenly (their text, not their height, is what costs), each cut looking `reach` rows either
// way for a clean row. From row 0 to the height, both clean, rising. A band gets at least
// kFewestTextRows rows of text, so a picture with little text is read in few bands.
inline constexpr uint32_t kFewestTextRows = 32;
[[nodiscard]] std::vector<Cut> plan(const std::vector<uint8_t>& quiet, uint32_t most,
                                    uint32_t reach);

// Whether rows [top, bottom) are mostly darker than mid-grey, as under a dark theme.
[[nodiscard]] bool dark_background(const GreyImage& image, uint32_t top, uint32_t bottom);

}  // namespace vemlar::platform::text_bands
