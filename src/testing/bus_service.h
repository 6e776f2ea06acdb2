#pragma once

#include <functional>
#include <string_view>
#include <thread>

#include <gio/gio.h>

#include "platform/linux/glib_ptr.h"

namespace vemlar::test {

// Owns a name on the session bus and answers for one object, from a connection and a thread of its
// own, as another program would. The name is taken once this is made and free once it is gone.
class BusService {
 public:
  // Gives the reply's tuple, or null for an empty one.
  using Handler = std::function<GVariant*(std::string_view method, GVariant* arguments)>;

  // `members` is the introspection XML of the methods of the interface, which is called `name` too.
  BusService(const char* name, const char* path, std::string_view members, Handler handler);
  ~BusService();

  // Calls a method of another program; null when that fails.
  [[nodiscard]] platform::GVariantPtr call(const char* name, const char* path,
                                           const char* interface, const char* method,
                                           GVariant* arguments) const;

 private:
  void call_bus(const char* method, GVariant* arguments) const;

  const char* name_;
  Handler handler_;
  platform::CPtr<GMainContext, g_main_context_unref> context_;
  platform::GObjectPtr<GDBusConnection> bus_;
  guint object_;
  std::jthread thread_;
};

}  // namespace vemlar::test
