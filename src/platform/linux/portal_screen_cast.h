#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/linux/screen_cast.h"
#include "platform/screen_permission.h"

struct _GVariant;

namespace vemlar::platform {

// What the desktop answered to a cast's start. Response 0 is yes, 1 the person's no, anything
// else a failure.
struct CastAnswer {
  uint32_t response = 2;
  std::vector<CastStream> streams;
  std::optional<std::string> restore_token;
};

// The conversation with the desktop's screen cast service, apart from what the agent makes of it.
class CastPortal {
 public:
  virtual ~CastPortal() = default;
  // Makes a session of every monitor and starts it, silently with a token the desktop gave before,
  // else by asking the person. `answered` gets the start's answer once, on any thread, perhaps
  // long after this returns; never after the portal is gone. Returns the session's handle.
  [[nodiscard]] virtual core::Result<std::string, std::string> start(
      const std::optional<std::string>& restore_token,
      std::function<void(CastAnswer)> answered) = 0;
  // A descriptor of the PipeWire remote of a started session, the caller's to close.
  [[nodiscard]] virtual core::Result<int, std::string> open_remote(const std::string& session) = 0;
  virtual void close(const std::string& session) = 0;
};

// org.freedesktop.portal.ScreenCast on the session bus.
[[nodiscard]] std::shared_ptr<CastPortal> desktop_cast_portal();

// Pulls the streams out of a start's results (a{sv}); wrong types are left out.
[[nodiscard]] CastAnswer read_cast_answer(uint32_t response, _GVariant* results);

// Screen casts through the desktop's portal, and the person's permission for them, which is kept
// in `dir` across restarts: "screen-permission" holds the state, "screen-cast-token" the token
// that lets a later start skip the desktop's dialog. One cast is open at a time, shared by all
// who hold it, and it closes when the last lets go. Make it with std::make_shared: an answer that
// comes late finds it through a weak pointer.
class PortalCastSource final : public CastSource,
                               public ScreenPermission,
                               public std::enable_shared_from_this<PortalCastSource> {
 public:
  PortalCastSource(std::filesystem::path dir, std::shared_ptr<CastPortal> portal,
                   std::chrono::milliseconds start_wait = std::chrono::seconds(5));
  ~PortalCastSource() override;
  PortalCastSource(const PortalCastSource&) = delete;
  PortalCastSource& operator=(const PortalCastSource&) = delete;

  [[nodiscard]] core::Result<std::shared_ptr<CastSession>, std::string> open() override;
  [[nodiscard]] ScreenPermit state() override;
  void ask() override;
  void ask_again() override;

 private:
  struct Attempt;
  // Starts a cast with `held` let go meanwhile; none when the portal could not be asked.
  std::shared_ptr<Attempt> begin(const std::optional<std::string>& token,
                                 std::unique_lock<std::mutex>& held);
  // Takes a start's answer; under `mutex_`.
  void take(const CastAnswer& answer, bool asked);
  void answered_late(const std::shared_ptr<Attempt>& attempt, const CastAnswer& answer);
  void set_state(ScreenPermit permit);

  const std::filesystem::path dir_;
  const std::chrono::milliseconds start_wait_;
  std::mutex opening_;  // One open at a time: the second takes the first's cast.
  std::mutex mutex_;
  ScreenPermit state_ = ScreenPermit::NotAsked;
  std::optional<std::string> token_;
  std::weak_ptr<CastSession> held_;
  std::shared_ptr<Attempt> pending_;  // A start that the person has still to answer.
  bool ask_failed_ = false;           // The portal could not even be asked: not again by itself.
  std::shared_ptr<CastPortal> portal_;
};

}  // namespace vemlar::platform
