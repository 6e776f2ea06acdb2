#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <thread>

#include <gio/gio.h>

#include "platform/linux/glib_ptr.h"
#include "testing/process.h"

namespace vemlar::test {

// Owns a name on the session bus and answers for one object, from a connection and a thread of its
// own, as another program would. The name is taken once this is made and free once it is gone.
class BusService {
 public:
  // Gives the reply's tuple, or null for an empty one.
  using Handler = std::function<GVariant*(std::string_view method, GVariant* arguments)>;
  // Gives a property's value, or null for an error.
  using Properties = std::function<GVariant*(std::string_view property)>;

  // `members` is the introspection XML of the methods of the interface, which is called `name` too.
  BusService(const char* name, const char* path, std::string_view members, Handler handler);
  // The same on the bus `bus` for the interface `interface`, whose members may be properties.
  BusService(GBusType bus, const char* name, const char* path, const char* interface,
             std::string_view members, Handler handler, Properties properties = {});
  ~BusService();

  // Calls a method of another program; null when that fails.
  [[nodiscard]] platform::GVariantPtr call(const char* name, const char* path,
                                           const char* interface, const char* method,
                                           GVariant* arguments) const;

 private:
  void call_bus(const char* method, GVariant* arguments) const;

  struct Callbacks {
    Handler handler;
    Properties properties;
  };

  const char* name_;
  Callbacks callbacks_;
  platform::CPtr<GMainContext, g_main_context_unref> context_;
  platform::GObjectPtr<GDBusConnection> bus_;
  guint object_;
  std::jthread thread_;
};

// A system bus of the test's own, which the process's system-bus clients use while it lives.
class SystemBus {
 public:
  SystemBus();

 private:
  TempDir dir_;
  std::optional<Process> daemon_;
  std::optional<ScopedEnv> address_;
};

}  // namespace vemlar::test
