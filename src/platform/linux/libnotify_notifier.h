#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/notifier.h"

namespace vemlar::platform {

// libnotify waits for the desktop's answer, so notifications go out, in order, from a thread of
// their own. libnotify is not thread-safe: a process has one of these at most.
class LibnotifyNotifier final : public Notifier {
 public:
  // Waits for the one that is on its way, and drops the rest.
  ~LibnotifyNotifier() override;

  void show(std::string_view title, std::string_view body) override;
  void show_with_sound(std::string_view title, std::string_view body,
                       std::string_view sound_name) override;

 private:
  struct Message {
    std::string title;
    std::string body;
    std::string sound;  // Empty for none.
  };

  void send_all();
  // Waits for a message; nothing once stopping.
  std::optional<Message> next();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Message> waiting_;
  bool stopping_ = false;
  std::jthread sender_;  // Started by the first notification.
};

}  // namespace vemlar::platform
