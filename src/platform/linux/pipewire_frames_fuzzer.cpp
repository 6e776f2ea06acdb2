// Reads arbitrary buffers as frames that another process filled: the first 21 bytes give the
// layout and the crop as PipeWire's metadata would (sizes of 16 bits here, positions and the stride
// of 32 as on the wire), the rest is the buffer. With the flags' third bit the rest is instead the
// pointer's metadata, read twice: at first and after what the first read gave.

#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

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

  if ((flags & 4) != 0) {
    // Aligned, as PipeWire's metadata is.
    std::vector<uint64_t> aligned((size - kHeader + 7) / 8 + 1);
    std::memcpy(aligned.data(), data + kHeader, size - kHeader);
    spa_meta meta{SPA_META_Cursor, static_cast<uint32_t>(size - kHeader), aligned.data()};
    spa_buffer buffer{};
    buffer.n_metas = 1;
    buffer.metas = &meta;
    std::shared_ptr<const CastCursor> last;
    for (int round = 0; round < 2; ++round) {
      const auto cursor = read_cursor(&buffer, last);
      if (!cursor || *cursor == nullptr) continue;
      const CastCursor& read = **cursor;
      VEMLAR_CHECK(read.argb.size() == size_t{read.width} * read.height);
      last = *cursor;
    }
    return 0;
  }

  CastPicture picture;
  const auto read = read_frame(std::span(data + kHeader, size - kHeader), layout, cropped, picture);
  if (read) {
    VEMLAR_CHECK(picture.width > 0 && picture.height > 0);
    VEMLAR_CHECK(picture.pixels.size() == size_t{picture.width} * picture.height * 4);
  }
  return 0;
}
