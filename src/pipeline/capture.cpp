#include "pipeline/capture.h"

#include <turbojpeg.h>

#include <bit>
#include <cstring>
#include <memory>

#include <fmt/core.h>

namespace vemlar::capture {
namespace {

CaptureError failed(std::string detail) { return {CaptureError::Kind::Failed, std::move(detail)}; }

struct JpegDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};

// One compressor a thread: making one costs more than a small picture's encoding.
tjhandle compressor() {
  thread_local const std::unique_ptr<void, JpegDeleter> handle(tjInitCompress());
  return handle.get();
}

}  // namespace

std::string text(const CaptureError& error) {
  switch (error.kind) {
    case CaptureError::Kind::NoDisplay:
      return "no display to capture";
    case CaptureError::Kind::Image:
      return fmt::format("image error: {}", error.detail);
    case CaptureError::Kind::Failed:
      break;
  }
  return error.detail;
}

namespace {

core::Result<void, CaptureError> check(const platform::ScreenImage& image) {
  if (image.width < 1 || image.width > 16384 || image.height < 1 || image.height > 16384 ||
      image.bytes_per_row < uint64_t{image.width} * 4) {
    return core::fail(failed(fmt::format("unexpected screenshot geometry {}x{} stride {}",
                                         image.width, image.height, image.bytes_per_row)));
  }
  if (image.bits_per_pixel != 32 || image.bits_per_component != 8 || !image.blue_green_red) {
    return core::fail(failed(
        fmt::format("unsupported screenshot pixel format: {} bpp / {} bpc (expected 32/8 BGRA)",
                    image.bits_per_pixel, image.bits_per_component)));
  }
  if (image.data.size() / image.bytes_per_row < image.height) {
    return core::fail(failed("rgba buffer size mismatch"));
  }
  return {};
}

}  // namespace

core::Result<Picture, CaptureError> extract_bgrx(platform::ScreenImage image) {
  if (auto checked = check(image); !checked) return core::fail(std::move(checked).error());
  Picture picture;
  picture.width = image.width;
  picture.height = image.height;
  picture.channels = Channels::Bgrx;
  const size_t row = size_t{image.width} * 4;
  if (image.bytes_per_row != row) {
    for (uint32_t y = 1; y < image.height; ++y) {
      std::memmove(&image.data[y * row], &image.data[size_t{y} * image.bytes_per_row], row);
    }
  }
  image.data.resize(row * image.height);
  picture.pixels = std::move(image.data);
  return picture;
}

core::Result<Picture, CaptureError> extract_rgba(platform::ScreenImage image) {
  if (auto checked = check(image); !checked) return core::fail(std::move(checked).error());
  static_assert(std::endian::native == std::endian::little);
  const auto turn = [](const uint8_t* from, uint8_t* to, uint32_t pixels) {
    for (uint32_t x = 0; x < pixels; ++x) {
      uint32_t bgrx = 0;
      std::memcpy(&bgrx, from + x * 4, 4);
      // X has no alpha: the fourth byte is padding.
      const uint32_t rgba = 0xff000000u | ((bgrx & 0xffu) << 16) | (bgrx & 0xff00u) |
                            ((bgrx >> 16) & 0xffu);
      std::memcpy(to + x * 4, &rgba, 4);
    }
  };
  Picture picture;
  picture.width = image.width;
  picture.height = image.height;
  const size_t bytes = size_t{image.width} * image.height * 4;
  if (image.bytes_per_row == image.width * 4) {
    image.data.resize(bytes);
    for (uint32_t y = 0; y < image.height; ++y) {
      uint8_t* row = &image.data[size_t{y} * image.bytes_per_row];
      turn(row, row, image.width);
    }
    picture.pixels = std::move(image.data);
    return picture;
  }
  picture.pixels.resize(bytes);
  for (uint32_t y = 0; y < image.height; ++y) {
    turn(&image.data[size_t{y} * image.bytes_per_row], &picture.pixels[size_t{y} * image.width * 4],
         image.width);
  }
  return picture;
}

core::Result<RawFrames, CaptureError> capture_raw_with(platform::ScreenCapture& screens,
                                                       uint32_t limit, Reduction reduce,
                                                       Channels channels) {
  const auto displays = screens.displays();
  if (displays.empty()) return core::fail(CaptureError{CaptureError::Kind::NoDisplay, {}});
  RawFrames frames;
  for (const auto& display : displays) {
    auto image = screens.grab(display);
    if (!image) continue;
    auto picture = channels == Channels::Bgrx ? extract_bgrx(std::move(*image))
                                              : extract_rgba(std::move(*image));
    if (!picture) continue;
    Picture reduced;
    if (picture->width > limit) {
      reduced = reduce(*picture, limit);
      screens.recycle(std::move(picture->pixels));
    } else {
      reduced = std::move(*picture);
    }
    frames.push_back({screen::Rect{display.position.x, display.position.y, display.size.width,
                                   display.size.height},
                      std::move(reduced)});
  }
  if (frames.empty()) return core::fail(failed("every display failed to capture"));
  return frames;
}

core::Result<RawFrames, CaptureError> capture_raw_all(platform::ScreenCapture& screens,
                                                      Channels channels) {
  // `downscale`, keeping the picture it reduces.
  const auto reduce = [](const Picture& picture, uint32_t limit) {
    return resize_triangle(picture, limit, height_at(picture.width, picture.height, limit));
  };
  return capture_raw_with(screens, 1600, reduce, channels);
}

core::Result<RawFrames, CaptureError> capture_raw_live(platform::ScreenCapture& screens,
                                                       Channels channels) {
  // `downscale_fast`, keeping the picture it reduces.
  const auto reduce = [](const Picture& picture, uint32_t limit) {
    return reduce_box(picture, limit, height_at(picture.width, picture.height, limit));
  };
  return capture_raw_with(screens, 1280, reduce, channels);
}

core::Result<std::vector<CapturedFrame>, CaptureError> encode_each(RawFrames frames,
                                                                   std::vector<FramePlan> plans,
                                                                   Encoder encoder) {
  std::vector<CapturedFrame> encoded;
  for (size_t i = 0; i < frames.size(); ++i) {
    auto planned = apply(i < plans.size() ? &plans[i] : nullptr, std::move(frames[i].picture));
    auto frame = encoder(std::move(planned.picture));
    if (!frame) continue;
    frame->reason = std::move(planned.reason);
    frame->fully_obscured = planned.fully_obscured;
    encoded.push_back(std::move(*frame));
  }
  if (encoded.empty()) return core::fail(failed("every display failed to encode"));
  return encoded;
}

core::Result<CapturedFrame, CaptureError> encode(Picture picture) {
  CapturedFrame frame;
  frame.width = picture.width;
  frame.height = picture.height;
  auto full = jpeg(picture, 85);
  if (!full) return core::fail(std::move(full).error());
  frame.jpeg = std::move(*full);
  if (picture.width > 320) {
    picture = resize_triangle(picture, 320, height_at(picture.width, picture.height, 320));
  }
  auto thumbnail = jpeg(picture, 70);
  if (!thumbnail) return core::fail(std::move(thumbnail).error());
  frame.thumbnail = std::move(*thumbnail);
  return frame;
}

core::Result<CapturedFrame, CaptureError> encode_live_frame(Picture picture) {
  auto full = jpeg(picture, 70);
  if (!full) return core::fail(std::move(full).error());
  CapturedFrame frame;
  frame.jpeg = std::move(*full);
  frame.width = picture.width;
  frame.height = picture.height;
  return frame;
}

core::Result<std::string, CaptureError> jpeg(const Picture& picture, int quality) {
  const tjhandle handle = compressor();
  if (handle == nullptr) return core::fail(CaptureError{CaptureError::Kind::Image, tjGetErrorStr()});
  if (picture.width == 0 || picture.height == 0 ||
      picture.pixels.size() != static_cast<size_t>(picture.width) * picture.height * 4) {
    return core::fail(CaptureError{CaptureError::Kind::Image, "empty picture"});
  }
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // The fourth byte is skipped, which drops the alpha without a copy.
  const int format = picture.channels == Channels::Bgrx ? TJPF_BGRX : TJPF_RGBX;
  const int status =
      tjCompress2(handle, picture.pixels.data(), static_cast<int>(picture.width), 0,
                  static_cast<int>(picture.height), format, &out, &size, TJSAMP_420, quality, 0);
  const std::unique_ptr<unsigned char, decltype(&tjFree)> owned(out, tjFree);
  if (status != 0) {
    return core::fail(CaptureError{CaptureError::Kind::Image, tjGetErrorStr2(handle)});
  }
  return std::string(reinterpret_cast<const char*>(out), size);
}

}  // namespace vemlar::capture
