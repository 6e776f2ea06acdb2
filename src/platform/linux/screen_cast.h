#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/geometry.h"

namespace vemlar::platform {

// One monitor of a screen cast: the PipeWire node that carries its frames, and where the monitor
// lies on the desktop in pixels.
struct CastStream {
  uint32_t node = 0;
  Rect bounds;
};

// An open screen cast of every monitor. While one is open the desktop shows that the screen is
// being shared; it ends when its last holder lets go.
class CastSession {
 public:
  virtual ~CastSession() = default;
  // The PipeWire remote the streams live on, owned by the session (a reader connects with a
  // duplicate of it); -1 for the session's default PipeWire daemon.
  [[nodiscard]] virtual int pipewire_fd() const = 0;
  [[nodiscard]] virtual const std::vector<CastStream>& streams() const = 0;
};

// Where screen casts come from. Safe to call from several threads at once.
class CastSource {
 public:
  virtual ~CastSource() = default;
  // The cast that is open, or a new one. Never waits on the person: where the desktop would have
  // to ask them first, it fails with the reason, for the log.
  [[nodiscard]] virtual core::Result<std::shared_ptr<CastSession>, std::string> open() = 0;
};

}  // namespace vemlar::platform
