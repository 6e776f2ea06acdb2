#pragma once

#include <functional>
#include <memory>
#include <string>

#include <gio/gio.h>

#include "platform/linux/glib_ptr.h"
#include "platform/tray.h"

namespace vemlar::platform {

// A tray icon without a menu, offered on the session bus to whichever StatusNotifierWatcher is
// there now or comes later. It is served, and calls back, on the thread that made it.
class StatusNotifierItem {
 public:
  struct Picture {
    int width = 0;
    int height = 0;
    std::string argb;  // Four bytes a pixel, alpha first.
  };

  struct Options {
    std::string id;
    std::string tooltip;
    Picture picture;
    // The point is the host's, which is 0,0 from a host that does not know it.
    std::function<void(MouseButton, Point)> on_click;
    // Whether a watcher lists the icon: once that is first known, and after each change.
    std::function<void(bool)> on_listed;
  };

  [[nodiscard]] static core::Result<std::unique_ptr<StatusNotifierItem>, std::string> create(
      Options options);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // Tells the host, which reads it again.
  void set_tooltip(std::string tooltip);

  // Asks the bus, never the watcher, which may be stuck.
  [[nodiscard]] bool watcher_exists() const;

 private:
  StatusNotifierItem(GObjectPtr<GDBusConnection> bus, Options options);

  core::Result<void, std::string> serve();
  void follow_watcher();
  void register_with(const char* watcher);
  void cancel_registration();
  void handle_call(std::string_view method, GVariant* arguments) const;
  GVariant* property(std::string_view name) const;

  GObjectPtr<GDBusConnection> bus_;
  Options options_;
  guint object_ = 0;
  guint watch_ = 0;
  GObjectPtr<GCancellable> registration_;
};

}  // namespace vemlar::platform
