#pragma once

#include <string_view>

namespace vemlar::platform {

// Where the person stands on letting the agent record the screen, on a desktop that asks them.
enum class ScreenPermit { NotAsked, Waiting, Granted, Refused };

// "not-asked", "waiting", "granted" or "refused".
[[nodiscard]] constexpr std::string_view text(ScreenPermit permit) {
  switch (permit) {
    case ScreenPermit::NotAsked:
      return "not-asked";
    case ScreenPermit::Waiting:
      return "waiting";
    case ScreenPermit::Granted:
      return "granted";
    case ScreenPermit::Refused:
      return "refused";
  }
  return "not-asked";
}

// The desktop's own question whether the screen may be recorded. Safe to call from any thread;
// nothing here waits on the person.
class ScreenPermission {
 public:
  virtual ~ScreenPermission() = default;
  [[nodiscard]] virtual ScreenPermit state() = 0;
  // Puts the desktop's question to the person, unless it has been put already: it is never asked
  // again after a refusal or while it waits for an answer.
  virtual void ask() = 0;
  // Puts the question again, also after a refusal: the person asked for it.
  virtual void ask_again() = 0;
};

}  // namespace vemlar::platform
