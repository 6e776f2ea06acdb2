#include "platform/linux/libnotify_notifier.h"

#include <utility>

#include <libnotify/notify.h>

#include "core/identity.h"
#include "core/log.h"
#include "core/text.h"
#include "core/thread.h"
#include "platform/linux/glib_ptr.h"

namespace vemlar::platform {
namespace {

// Quotes stay as they are: not every server knows their entities.
std::string escape_markup(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// Connects anew each time, so that it finds a server that has been restarted meanwhile.
void send(const std::string& title, const std::string& markup, const std::string& sound) {
  notify_init(std::string(core::kProductName).c_str());
  GObjectPtr<NotifyNotification> notification(
      notify_notification_new(title.c_str(), markup.c_str(), nullptr));
  if (!sound.empty()) {
    notify_notification_set_hint(notification.get(), "sound-name",
                                 g_variant_new_string(sound.c_str()));
  }
  GErrorSlot error;
  if (!notify_notification_show(notification.get(), error.out())) {
    core::log("could not show a notification: {}", error.message());
  }
  notification.reset();
  notify_uninit();
}

}  // namespace

LibnotifyNotifier::~LibnotifyNotifier() {
  const std::lock_guard lock(mutex_);
  stopping_ = true;
  changed_.notify_one();
}

void LibnotifyNotifier::show(std::string_view title, std::string_view body) {
  show_with_sound(title, body, "");
}

void LibnotifyNotifier::show_with_sound(std::string_view title, std::string_view body,
                                        std::string_view sound_name) {
  const std::lock_guard lock(mutex_);
  if (!sender_.joinable()) {
    auto started = core::start_thread("vemlar-notify", [this] { send_all(); });
    if (!started) return core::log("could not show a notification: {}", started.error().message());
    sender_ = std::move(*started);
  }
  waiting_.push_back(
      {core::to_valid_utf8(title), core::to_valid_utf8(body), std::string(sound_name)});
  changed_.notify_one();
}

void LibnotifyNotifier::send_all() {
  // Keeps libnotify's callbacks on this thread.
  const CPtr<GMainContext, g_main_context_unref> context(g_main_context_new());
  g_main_context_push_thread_default(context.get());
  while (const auto message = next()) {
    send(message->title, escape_markup(message->body), message->sound);
    while (g_main_context_iteration(context.get(), FALSE)) {
    }
  }
  g_main_context_pop_thread_default(context.get());
}

std::optional<LibnotifyNotifier::Message> LibnotifyNotifier::next() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
  if (stopping_) return std::nullopt;
  Message message = std::move(waiting_.front());
  waiting_.pop_front();
  return message;
}

}  // namespace vemlar::platform
