#pragma once

#include <string>
#include <string_view>

#include <gdk/gdk.h>

#include "core/result.h"
#include "platform/geometry.h"
#include "platform/linux/glib_ptr.h"

namespace vemlar::platform {

// GDK counts in logical pixels throughout.
[[nodiscard]] inline Rect physical(const GdkRectangle& rect, double scale) {
  return {{rect.x * scale, rect.y * scale}, {rect.width * scale, rect.height * scale}};
}

[[nodiscard]] inline core::Result<GObjectPtr<GdkPixbuf>, std::string> decode_picture(
    std::string_view png) {
  const GObjectPtr<GInputStream> bytes(
      g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr));
  GErrorSlot error;
  GObjectPtr<GdkPixbuf> picture(gdk_pixbuf_new_from_stream(bytes.get(), nullptr, error.out()));
  if (!picture) return core::fail(error.message());
  return picture;
}

}  // namespace vemlar::platform
