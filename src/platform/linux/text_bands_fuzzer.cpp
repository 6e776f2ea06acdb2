// Plans the label bands of arbitrary pictures: the first byte gives the most bands, the next two
// the width, the rest the pixels.

#include <algorithm>

#include "core/panic.h"
#include "platform/linux/text_bands.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vemlar::platform;
  if (size < 3) return 0;
  const uint32_t most = data[0] % 10;
  const uint32_t width = std::max<uint32_t>(1, (data[1] << 8 | data[2]) % 512);
  GreyImage image{width, static_cast<uint32_t>((size - 3) / width), {}};
  image.pixels.assign(data + 3, data + 3 + size_t{image.width} * image.height);

  const auto quiet = text_bands::quiet_rows(image);
  VEMLAR_CHECK(quiet.size() == image.height);
  const auto cuts = text_bands::plan(quiet, most, 30);
  VEMLAR_CHECK(cuts.size() >= 2 && cuts.size() <= std::max<uint32_t>(most, 1) + 1);
  VEMLAR_CHECK(cuts.front().row == 0 && cuts.back().row == image.height);
  for (size_t i = 1; i < cuts.size(); ++i) {
    VEMLAR_CHECK(cuts[i].row > cuts[i - 1].row || image.height == 0);
    (void)text_bands::dark_background(image, cuts[i - 1].row, cuts[i].row);
  }
  return 0;
}
