#include "pipeline/picture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vemlar::capture {
namespace {

// Four channels of one pixel, summed in one step.
using Pixel = float __attribute__((vector_size(16)));
using Whole = int32_t __attribute__((vector_size(16)));

// The hot loops get a second version for processors with AVX2, picked when the program loads.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define VEMLAR_WIDE_LOOPS __attribute__((target_clones("avx2", "default")))
#else
#define VEMLAR_WIDE_LOOPS
#endif

struct Filter {
  double support;
  double (*weight)(double);
};

double triangle(double x) {
  x = std::fabs(x);
  return x < 1 ? 1 - x : 0;
}

double catmull_rom(double x) {
  constexpr double a = -0.5;
  x = std::fabs(x);
  if (x < 1) return ((a + 2) * x - (a + 3)) * x * x + 1;
  if (x < 2) return ((a * x - 5 * a) * x + 8 * a) * x - 4 * a;
  return 0;
}

// For each target position, the first source position it reads and its weights.
struct Taps {
  std::vector<uint32_t> first;
  std::vector<uint32_t> count;
  std::vector<float> weights;  // `stride` a position.
  uint32_t stride = 0;
};

Taps taps_for(uint32_t from, uint32_t to, const Filter& filter) {
  const double scale = static_cast<double>(from) / to;
  const double spread = std::max(scale, 1.0);
  const double support = filter.support * spread;
  const auto widest = static_cast<uint32_t>(std::ceil(support)) * 2 + 1;
  Taps taps;
  taps.first.resize(to);
  taps.count.resize(to);
  std::vector<double> raw(static_cast<size_t>(to) * widest, 0.0);
  for (uint32_t i = 0; i < to; ++i) {
    const double center = (i + 0.5) * scale;
    const auto low = static_cast<int64_t>(std::max(0.0, std::floor(center - support + 0.5)));
    const auto high = static_cast<int64_t>(
        std::min(static_cast<double>(from), std::floor(center + support + 0.5)));
    const auto n = static_cast<uint32_t>(std::clamp<int64_t>(high - low, 1, widest));
    const auto start = static_cast<uint32_t>(std::min<int64_t>(low, from - n));
    double* const w = &raw[static_cast<size_t>(i) * widest];
    double total = 0;
    for (uint32_t k = 0; k < n; ++k) {
      w[k] = filter.weight((start + k - center + 0.5) / spread);
      total += w[k];
    }
    if (total == 0) {
      std::fill_n(w, n, 0.0);
      w[0] = total = 1;
    }
    for (uint32_t k = 0; k < n; ++k) w[k] /= total;
    taps.first[i] = start;
    taps.count[i] = n;
  }
  // As many weights a position as the widest one needs, and no more.
  taps.stride = *std::max_element(taps.count.begin(), taps.count.end());
  taps.weights.assign(static_cast<size_t>(to) * taps.stride, 0.0f);
  for (uint32_t i = 0; i < to; ++i) {
    for (uint32_t k = 0; k < taps.count[i]; ++k) {
      taps.weights[static_cast<size_t>(i) * taps.stride + k] =
          static_cast<float>(raw[static_cast<size_t>(i) * widest + k]);
    }
  }
  return taps;
}

// Rounds and clamps without branches, so that whole rows go through vector instructions.
inline uint8_t settle(float sum) {
  return static_cast<uint8_t>(std::min(std::max(sum + 0.5f, 0.0f), 255.0f));
}

// One pixel's sum over `taps` source pixels; a fixed count lets the compiler unroll it.
template <uint32_t kTaps>
inline Pixel weigh(const float* from, const float* weight, uint32_t taps) {
  Pixel sum = {0, 0, 0, 0};
  const uint32_t count = kTaps != 0 ? kTaps : taps;
  for (uint32_t k = 0; k < count; ++k) {
    Pixel p;
    std::memcpy(&p, from + k * 4, sizeof p);
    sum += p * weight[k];
  }
  return sum;
}

template <uint32_t kTaps>
VEMLAR_WIDE_LOOPS void across_rows_with(const Picture& in, Picture& out, const Taps& taps) {
  // Zeros past the end, for the taps of fixed count that reach beyond it (their weight is 0).
  std::vector<float> row((static_cast<size_t>(in.width) + taps.stride) * 4, 0.0f);
  std::vector<float> sums(static_cast<size_t>(out.width) * 4);
  for (uint32_t y = 0; y < in.height; ++y) {
    const uint8_t* __restrict source = &in.pixels[static_cast<size_t>(y) * in.width * 4];
    float* __restrict floats = row.data();
    for (size_t i = 0; i < size_t{in.width} * 4; ++i) floats[i] = source[i];
    for (uint32_t x = 0; x < out.width; ++x) {
      const Pixel sum = weigh<kTaps>(&row[static_cast<size_t>(taps.first[x]) * 4],
                                     &taps.weights[static_cast<size_t>(x) * taps.stride],
                                     taps.count[x]);
      std::memcpy(&sums[static_cast<size_t>(x) * 4], &sum, sizeof sum);
    }
    uint8_t* __restrict target = &out.pixels[static_cast<size_t>(y) * out.width * 4];
    const float* __restrict done = sums.data();
    for (size_t i = 0; i < sums.size(); ++i) target[i] = settle(done[i]);
  }
}

void across_rows(const Picture& in, Picture& out, const Taps& taps) {
  switch (taps.stride) {
    case 2:
      return across_rows_with<2>(in, out, taps);
    case 3:
      return across_rows_with<3>(in, out, taps);
    case 4:
      return across_rows_with<4>(in, out, taps);
    case 5:
      return across_rows_with<5>(in, out, taps);
    case 6:
      return across_rows_with<6>(in, out, taps);
    default:
      return across_rows_with<0>(in, out, taps);
  }
}

// Bytes [begin, end) of target row `y`, summed down the source's columns. Every byte is summed in
// the same order whatever the span, so a part of a row comes out as it would in the whole row.
VEMLAR_WIDE_LOOPS
void down_span(const Picture& in, uint8_t* row, const Taps& taps, uint32_t y, size_t begin,
               size_t end, float* scratch) {
  const size_t row_bytes = static_cast<size_t>(in.width) * 4;
  const size_t length = end - begin;
  float* __restrict sums = scratch;
  std::fill_n(sums, length, 0.0f);
  for (uint32_t k = 0; k < taps.count[y]; ++k) {
    const uint8_t* __restrict source = &in.pixels[(taps.first[y] + k) * row_bytes + begin];
    const float weight = taps.weights[static_cast<size_t>(y) * taps.stride + k];
    for (size_t i = 0; i < length; ++i) sums[i] += static_cast<float>(source[i]) * weight;
  }
  uint8_t* __restrict target = row + begin;
  for (size_t i = 0; i < length; ++i) target[i] = settle(sums[i]);
}

// The same sums from rows already turned into floats, which saves turning each source row again
// for every target row it reaches (when enlarging, many).
VEMLAR_WIDE_LOOPS
void down_span_of_floats(const std::vector<float>& rows, size_t row_floats, uint8_t* row,
                         const Taps& taps, uint32_t y, size_t begin, size_t end, float* scratch) {
  const size_t length = end - begin;
  float* __restrict sums = scratch;
  std::fill_n(sums, length, 0.0f);
  for (uint32_t k = 0; k < taps.count[y]; ++k) {
    const float* __restrict source = &rows[(taps.first[y] + k) * row_floats + begin];
    const float weight = taps.weights[static_cast<size_t>(y) * taps.stride + k];
    for (size_t i = 0; i < length; ++i) sums[i] += source[i] * weight;
  }
  uint8_t* __restrict target = row + begin;
  for (size_t i = 0; i < length; ++i) target[i] = settle(sums[i]);
}

void down_columns(const Picture& in, Picture& out, const Taps& taps) {
  const size_t row_bytes = static_cast<size_t>(in.width) * 4;
  std::vector<float> scratch(row_bytes);
  for (uint32_t y = 0; y < out.height; ++y) {
    down_span(in, &out.pixels[y * row_bytes], taps, y, 0, row_bytes, scratch.data());
  }
}

// The runs of non-zero bytes in `mask[0, width)`, each as [first, past) in pixels. Eight bytes are
// tested at a time, since most of a row is usually one or the other.
void runs_of(const uint8_t* mask, uint32_t width,
             std::vector<std::pair<uint32_t, uint32_t>>& runs) {
  runs.clear();
  constexpr uint64_t kLow = 0x0101010101010101u;
  constexpr uint64_t kHigh = 0x8080808080808080u;
  const auto word_at = [mask](uint32_t x) {
    uint64_t word = 0;
    std::memcpy(&word, mask + x, 8);
    return word;
  };
  uint32_t x = 0;
  while (x < width) {
    while (x + 8 <= width && word_at(x) == 0) x += 8;
    while (x < width && mask[x] == 0) ++x;
    if (x == width) break;
    const uint32_t first = x;
    while (x + 8 <= width) {
      const uint64_t word = word_at(x);
      if (((word - kLow) & ~word & kHigh) != 0) break;  // A zero byte among the eight.
      x += 8;
    }
    while (x < width && mask[x] != 0) ++x;
    runs.emplace_back(first, x);
  }
}

// Both passes a row at a time: the column sums of one target row stay in floats and go straight
// into the pass across, with no picture between the two.
template <uint32_t kTaps>
VEMLAR_WIDE_LOOPS void down_and_across_with(const Picture& in, Picture& out, const Taps& down,
                                            const Taps& across) {
  const size_t row_bytes = static_cast<size_t>(in.width) * 4;
  std::vector<float> column_sums(row_bytes + static_cast<size_t>(across.stride) * 4, 0.0f);
  std::vector<float> row_sums(static_cast<size_t>(out.width) * 4);
  float* __restrict sums = column_sums.data();
  for (uint32_t y = 0; y < out.height; ++y) {
    std::fill_n(sums, row_bytes, 0.0f);
    for (uint32_t k = 0; k < down.count[y]; ++k) {
      const uint8_t* __restrict source = &in.pixels[(down.first[y] + k) * row_bytes];
      const float weight = down.weights[static_cast<size_t>(y) * down.stride + k];
      for (size_t i = 0; i < row_bytes; ++i) sums[i] += static_cast<float>(source[i]) * weight;
    }
    for (uint32_t x = 0; x < out.width; ++x) {
      const Pixel sum = weigh<kTaps>(&column_sums[static_cast<size_t>(across.first[x]) * 4],
                                     &across.weights[static_cast<size_t>(x) * across.stride],
                                     across.count[x]);
      std::memcpy(&row_sums[static_cast<size_t>(x) * 4], &sum, sizeof sum);
    }
    uint8_t* __restrict target = &out.pixels[static_cast<size_t>(y) * out.width * 4];
    const float* __restrict done = row_sums.data();
    for (size_t i = 0; i < row_sums.size(); ++i) target[i] = settle(done[i]);
  }
}

Picture down_and_across(const Picture& in, uint32_t width, uint32_t height, const Filter& filter) {
  Picture out = Picture::blank(width, height);
  const Taps down = taps_for(in.height, height, filter);
  const Taps across = taps_for(in.width, width, filter);
  switch (across.stride) {
    case 2:
      down_and_across_with<2>(in, out, down, across);
      break;
    case 3:
      down_and_across_with<3>(in, out, down, across);
      break;
    case 4:
      down_and_across_with<4>(in, out, down, across);
      break;
    case 10:  // Thumbnails: a fifth of the size.
      down_and_across_with<10>(in, out, down, across);
      break;
    case 11:
      down_and_across_with<11>(in, out, down, across);
      break;
    default:
      down_and_across_with<0>(in, out, down, across);
      break;
  }
  return out;
}

Picture resize_across(const Picture& in, uint32_t width, const Filter& filter) {
  if (width == in.width) return in;
  Picture out = Picture::blank(width, in.height);
  across_rows(in, out, taps_for(in.width, width, filter));
  return out;
}

Picture resize_down(const Picture& in, uint32_t height, const Filter& filter) {
  if (height == in.height) return in;
  Picture out = Picture::blank(in.width, height);
  down_columns(in, out, taps_for(in.height, height, filter));
  return out;
}

Picture resize(const Picture& in, uint32_t width, uint32_t height, const Filter& filter) {
  if (width == 0 || height == 0 || in.width == 0 || in.height == 0) {
    return Picture::blank(width, height);
  }
  // Rows vectorise well and columns do not, so the pass across works on the fewer rows.
  if (height < in.height && width != in.width) return down_and_across(in, width, height, filter);
  if (height < in.height) return resize_down(in, height, filter);
  return resize_down(resize_across(in, width, filter), height, filter);
}

}  // namespace

Picture Picture::blank(uint32_t width, uint32_t height) {
  return {width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
}

Picture resize_triangle(const Picture& picture, uint32_t width, uint32_t height) {
  Picture out = resize(picture, width, height, {1.0, triangle});
  out.channels = picture.channels;
  return out;
}

Picture resize_catmull_rom(const Picture& picture, uint32_t width, uint32_t height) {
  Picture out = resize(picture, width, height, {2.0, catmull_rom});
  out.channels = picture.channels;
  return out;
}

Picture reduce_box(const Picture& in, uint32_t width, uint32_t height) {
  Picture out = Picture::blank(width, height);
  out.channels = in.channels;
  if (width == 0 || height == 0 || in.width == 0 || in.height == 0) return out;
  const size_t row_bytes = static_cast<size_t>(in.width) * 4;
  std::vector<uint32_t> columns(row_bytes);
  for (uint32_t y = 0; y < height; ++y) {
    const uint64_t top = uint64_t{y} * in.height / height;
    const uint64_t bottom = std::max(top + 1, uint64_t{y + 1} * in.height / height);
    std::fill(columns.begin(), columns.end(), 0);
    for (uint64_t row = top; row < bottom; ++row) {
      const uint8_t* source = &in.pixels[row * row_bytes];
      for (size_t i = 0; i < row_bytes; ++i) columns[i] += source[i];
    }
    uint8_t* target = &out.pixels[static_cast<size_t>(y) * width * 4];
    for (uint32_t x = 0; x < width; ++x) {
      const uint64_t left = uint64_t{x} * in.width / width;
      const uint64_t right = std::max(left + 1, uint64_t{x + 1} * in.width / width);
      const uint64_t count = (right - left) * (bottom - top);
      for (int c = 0; c < 4; ++c) {
        uint64_t sum = 0;
        for (uint64_t column = left; column < right; ++column) sum += columns[column * 4 + c];
        target[c] = static_cast<uint8_t>((sum + count / 2) / count);
      }
      target += 4;
    }
  }
  return out;
}

Picture gaussian_blur(const Picture& in, double sigma) {
  if (in.width == 0 || in.height == 0 || !(sigma > 0)) return in;
  const int radius = static_cast<int>(std::ceil(sigma * 3));
  std::vector<double> kernel(static_cast<size_t>(radius) * 2 + 1);
  double total = 0;
  for (int i = -radius; i <= radius; ++i) {
    total += kernel[i + radius] = std::exp(-(i * i) / (2 * sigma * sigma));
  }
  for (double& k : kernel) k /= total;

  const auto w = static_cast<int>(in.width);
  const auto h = static_cast<int>(in.height);
  // Edges repeat their last pixel.
  std::vector<double> across(in.pixels.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 4; ++c) {
        double sum = 0;
        for (int i = -radius; i <= radius; ++i) {
          const int from = std::clamp(x + i, 0, w - 1);
          sum += kernel[i + radius] * in.pixels[(static_cast<size_t>(y) * w + from) * 4 + c];
        }
        across[(static_cast<size_t>(y) * w + x) * 4 + c] = sum;
      }
    }
  }
  Picture out = Picture::blank(in.width, in.height);
  out.channels = in.channels;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 4; ++c) {
        double sum = 0;
        for (int i = -radius; i <= radius; ++i) {
          const int from = std::clamp(y + i, 0, h - 1);
          sum += kernel[i + radius] * across[(static_cast<size_t>(from) * w + x) * 4 + c];
        }
        out.pixels[(static_cast<size_t>(y) * w + x) * 4 + c] =
            static_cast<uint8_t>(std::clamp(std::lround(sum), 0L, 255L));
      }
    }
  }
  return out;
}

uint32_t height_at(uint32_t width, uint32_t height, uint32_t limit) {
  if (width == 0) return height;
  const double scaled = std::round(height * (static_cast<double>(limit) / width));
  return static_cast<uint32_t>(std::max(1.0, scaled));
}

Picture downscale(Picture picture, uint32_t limit) {
  if (picture.width <= limit) return picture;
  return resize_triangle(picture, limit, height_at(picture.width, picture.height, limit));
}

Picture downscale_fast(Picture picture, uint32_t limit) {
  if (picture.width <= limit) return picture;
  return reduce_box(picture, limit, height_at(picture.width, picture.height, limit));
}

std::pair<uint32_t, uint32_t> obscured_size(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return {width, height};
  const uint32_t w = std::min<uint32_t>(width, 48);
  const auto h = static_cast<uint32_t>(
      std::max(1.0, std::round(static_cast<double>(w) * height / width)));
  return {w, h};
}

void obscure_where(Picture& picture, const uint8_t* mask) {
  if (picture.width == 0 || picture.height == 0) return;
  const Filter cubic{2.0, catmull_rom};
  // As `obscure` does it: shrunk, blurred and widened, then taken down the columns, but only for
  // the pixels asked for and straight into the picture.
  const auto [w, h] = obscured_size(picture.width, picture.height);
  const Picture small = gaussian_blur(resize_triangle(picture, w, h), 0.8);
  const Picture wide = resize_across(small, picture.width, cubic);
  const size_t row_bytes = static_cast<size_t>(picture.width) * 4;
  const bool taller = picture.height != wide.height;
  const Taps taps = taller ? taps_for(wide.height, picture.height, cubic) : Taps{};
  std::vector<float> scratch(taller ? row_bytes : 0);
  std::vector<float> wide_floats(taller ? wide.pixels.size() : 0);
  for (size_t i = 0; i < wide_floats.size(); ++i) wide_floats[i] = wide.pixels[i];
  std::vector<std::pair<uint32_t, uint32_t>> runs;
  if (mask == nullptr) runs.emplace_back(0, picture.width);
  for (uint32_t y = 0; y < picture.height; ++y) {
    if (mask != nullptr)
      runs_of(mask + static_cast<size_t>(y) * picture.width, picture.width, runs);
    uint8_t* const row = &picture.pixels[y * row_bytes];
    for (const auto& [first, past] : runs) {
      if (taller) {
        down_span_of_floats(wide_floats, row_bytes, row, taps, y, size_t{first} * 4,
                            size_t{past} * 4, scratch.data());
      } else {
        std::memcpy(row + size_t{first} * 4, &wide.pixels[y * row_bytes + size_t{first} * 4],
                    size_t{past - first} * 4);
      }
    }
  }
}

Picture obscure(Picture picture) {
  if (picture.width == 0 || picture.height == 0) return picture;
  const auto [w, h] = obscured_size(picture.width, picture.height);
  const Picture small = gaussian_blur(resize_triangle(picture, w, h), 0.8);
  return resize_catmull_rom(small, picture.width, picture.height);
}

}  // namespace vemlar::capture
