#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/linux/screen_cast.h"

namespace vemlar::test {

// Screen casts of every monitor straight from mutter (org.gnome.Mutter.ScreenCast), which asks
// nobody, on the session's own PipeWire: the readers' side of a cast without the portal. Use it in
// a test::GnomeWayland session.
class MutterCast final : public platform::CastSource {
 public:
  // Mutter's cursor modes.
  enum class Pointer : uint32_t { Hidden = 0, Drawn = 1, Apart = 2 };

  explicit MutterCast(Pointer pointer = Pointer::Drawn) : pointer_(pointer) {}

  core::Result<std::shared_ptr<platform::CastSession>, std::string> open() override;

  // Casts made so far.
  [[nodiscard]] size_t opened() const;
  // Whether a cast is open, that is, somebody holds it.
  [[nodiscard]] bool is_open() const;
  // Ends the open cast under its holders, as the desktop may at any time.
  bool end();

  class Session;

 private:
  const Pointer pointer_;
  mutable std::mutex mutex_;
  std::weak_ptr<Session> current_;
  size_t opened_ = 0;
};

}  // namespace vemlar::test
