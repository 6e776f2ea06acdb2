#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "platform/remote_desk.h"
#include "remote/control.h"
#include "remote/files.h"
#include "remote/post.h"
#include "stream/e2ee.h"

// The thread "vemlar-control" that owns everything the viewer can reach on this computer during
// remote control.
namespace vemlar::remote::session {

enum class Ended { Bye, Refused };

// The sealed messages of the control data channel.
class Channel {
 public:
  virtual ~Channel() = default;
  // Nothing on time-out or when the channel is gone.
  [[nodiscard]] virtual std::optional<std::vector<uint8_t>> next(
      std::chrono::milliseconds timeout) = 0;
  // True when queued.
  [[nodiscard]] virtual bool send(std::vector<uint8_t> message) = 0;
};

struct Start {
  std::shared_ptr<Channel> channel;
  std::unique_ptr<stream::e2ee::ControlKeys> keys;
  std::vector<control::Area> areas;
  // Made on the control thread, which owns it; null: input cannot be posted (view only).
  std::function<std::unique_ptr<Post>()> poster;
  std::shared_ptr<platform::Clipboard> clipboard;  // Null: nothing is shared.
  files::Setup files;
  // Steady time and alarms for the 500 ms ticks; the system's if null.
  core::Clock* clock = nullptr;
};

class Input {
 public:
  static std::unique_ptr<Input> start(Start start);
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ~Input();  // Stops and joins the thread.

  // Asks the thread to end and waits until it has: nothing is posted after this.
  void stop();

  // Nothing while it runs, after a stop or when it never started.
  [[nodiscard]] std::optional<Ended> ended() const;
  // Characters of the viewer's text that this desktop could not type; final once stopped.
  [[nodiscard]] uint64_t untyped() const;

 private:
  Input();
  struct Slot;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<Slot> slot_;
  std::jthread thread_;  // Not joinable when it could not be started.
};

}  // namespace vemlar::remote::session
