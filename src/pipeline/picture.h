#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace vemlar::capture {

// The order of a pixel's four bytes. Every operation here treats the four alike, so a picture can
// stay in the order the screen hands it over until the JPEG encoder reads it.
enum class Channels : uint8_t {
  Rgba,  // Red, green, blue, alpha.
  Bgrx,  // Blue, green, red and a byte that means nothing, as X gives a screen.
};

// width x height pixels, rows from the top, four bytes a pixel: red, green, blue, alpha, unless
// `channels` says otherwise.
struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;  // 4 x width x height bytes.
  Channels channels = Channels::Rgba;

  [[nodiscard]] static Picture blank(uint32_t width, uint32_t height);
  bool operator==(const Picture&) const = default;
};

// Resampling to any size, each pass weighing the source by its filter. A size of 0 gives an empty
// picture of that size.
[[nodiscard]] Picture resize_triangle(const Picture& picture, uint32_t width, uint32_t height);
[[nodiscard]] Picture resize_catmull_rom(const Picture& picture, uint32_t width, uint32_t height);
// Shrinks by averaging: every source pixel goes into exactly one target pixel.
[[nodiscard]] Picture reduce_box(const Picture& picture, uint32_t width, uint32_t height);
[[nodiscard]] Picture gaussian_blur(const Picture& picture, double sigma);

// The height that keeps the shape at `limit` pixels across, rounded, at least 1.
[[nodiscard]] uint32_t height_at(uint32_t width, uint32_t height, uint32_t limit);

// Reduced to `limit` pixels across when wider, else unchanged: `downscale` with the triangle
// filter, `downscale_fast` by averaging.
[[nodiscard]] Picture downscale(Picture picture, uint32_t limit);
[[nodiscard]] Picture downscale_fast(Picture picture, uint32_t limit);

// The size at which `obscure` blurs a picture: at most 48 across, at least 1 down.
[[nodiscard]] std::pair<uint32_t, uint32_t> obscured_size(uint32_t width, uint32_t height);

// Unreadable at the same size: shrunk to at most 48 pixels across, blurred and enlarged again.
[[nodiscard]] Picture obscure(Picture picture);

// `obscure` in place, only for the pixels whose byte in `mask` (one a pixel, row after row) is not
// 0, or for every pixel when `mask` is null; those pixels come out exactly as `obscure` makes them.
// Works only along the runs of marked pixels, and needs no second picture of the full size.
void obscure_where(Picture& picture, const uint8_t* mask);

}  // namespace vemlar::capture
