// Reads arbitrary buffers as frames that another process filled: the first 21 bytes give the
// layout and the crop as PipeWire's metadata would (sizes of 16 bits here, positions and the stride
// of 32 as on the wire), the rest is the buffer.

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "core/panic.h"
#include "platform/linux/pipewire_cast.h"

namespace {

template <typename T>
T take(const uint8_t*& data) {
  T value;
  std::memcpy(&value, data, sizeof value);
  data += sizeof value;
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vemlar::platform;
  constexpr size_t kHeader = 21;
  if (size < kHeader) return 0;
  const uint8_t* at = data;
  FrameLayout layout;
  layout.width = take<uint16_t>(at);
  layout.height = take<uint16_t>(at);
  layout.stride = take<int32_t>(at);
  const uint8_t flags = take<uint8_t>(at);
  layout.red_first = (flags & 1) != 0;
  FrameCrop crop;
  crop.x = take<int32_t>(at);
  crop.y = take<int32_t>(at);
  crop.width = take<uint16_t>(at);
  crop.height = take<uint16_t>(at);
  const std::optional<FrameCrop> cropped = (flags & 2) != 0 ? std::optional(crop) : std::nullopt;

  CastPicture picture;
  const auto read = read_frame(std::span(data + kHeader, size - kHeader), layout, cropped, picture);
  if (read) {
    VEMLAR_CHECK(picture.width > 0 && picture.height > 0);
    VEMLAR_CHECK(picture.pixels.size() == size_t{picture.width} * picture.height * 4);
  }
  return 0;
}
