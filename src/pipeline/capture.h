#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "model/screen.h"
#include "pipeline/frame_plan.h"
#include "pipeline/picture.h"
#include "platform/screen_capture.h"

namespace vemlar::capture {

// Why there is no picture. Callers treat any of them as no picture; the text is for the log.
struct CaptureError {
  enum class Kind : uint8_t { NoDisplay, Image, Failed };
  Kind kind = Kind::Failed;
  std::string detail;  // The JPEG library's message, or what failed.

  bool operator==(const CaptureError&) const = default;
};
[[nodiscard]] std::string text(const CaptureError& error);

// One display's picture as taken.
struct RawFrame {
  std::optional<screen::Rect> bounds;  // Where the display lies on the desktop.
  Picture picture;
};
using RawFrames = std::vector<RawFrame>;

// One display's picture as sent.
struct CapturedFrame {
  std::string jpeg;
  std::string thumbnail;              // Empty when none was made.
  std::optional<std::string> reason;  // The blur's reason, when something was obscured.
  uint32_t width = 0;
  uint32_t height = 0;
  bool fully_obscured = false;        // Such a frame gets no content label.
};

// Checks the system's picture and turns its blue, green, red, padding into red, green, blue, alpha.
// Rows without padding are turned in place, without a second buffer.
[[nodiscard]] core::Result<Picture, CaptureError> extract_rgba(platform::ScreenImage image);
// The same checks, with the bytes left in the system's order (Channels::Bgrx): only rows with
// padding are copied. For pictures that go to the JPEG encoder, which reads that order as well.
[[nodiscard]] core::Result<Picture, CaptureError> extract_bgrx(platform::ScreenImage image);

// Makes a picture wider than the limit `limit` pixels across.
using Reduction = Picture (*)(const Picture&, uint32_t);

// Every display in order, each reduced to `limit` pixels across. Displays that fail are left out.
// The pictures are in `channels` order; Channels::Bgrx spares turning every pixel round. A taken
// picture that was reduced goes back to `screens` for the next one.
[[nodiscard]] core::Result<RawFrames, CaptureError> capture_raw_with(
    platform::ScreenCapture& screens, uint32_t limit, Reduction reduce,
    Channels channels = Channels::Rgba);
// For screenshots: at most 1600 across, resampled.
[[nodiscard]] core::Result<RawFrames, CaptureError> capture_raw_all(
    platform::ScreenCapture& screens, Channels channels = Channels::Rgba);
// For live pictures: at most 1280 across, averaged (faster).
[[nodiscard]] core::Result<RawFrames, CaptureError> capture_raw_live(
    platform::ScreenCapture& screens, Channels channels = Channels::Rgba);

using Encoder = core::Result<CapturedFrame, CaptureError> (*)(Picture);

// Applies each frame's plan (a frame without one is obscured entirely) and encodes it; frames
// that fail to encode are left out.
[[nodiscard]] core::Result<std::vector<CapturedFrame>, CaptureError> encode_each(
    RawFrames frames, std::vector<FramePlan> plans, Encoder encoder);

// A screenshot: JPEG at quality 85 and a thumbnail at 70, at most 320 across.
[[nodiscard]] core::Result<CapturedFrame, CaptureError> encode(Picture picture);
// A live picture: JPEG at quality 70, no thumbnail.
[[nodiscard]] core::Result<CapturedFrame, CaptureError> encode_live_frame(Picture picture);

// The picture without its alpha (or unused byte) as a JPEG of quality 1 to 100.
[[nodiscard]] core::Result<std::string, CaptureError> jpeg(const Picture& picture, int quality);

}  // namespace vemlar::capture
