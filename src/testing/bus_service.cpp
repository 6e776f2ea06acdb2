#include "testing/bus_service.h"

#include <utility>

#include <fmt/core.h>

#include "core/panic.h"

namespace vemlar::test {
namespace {

GDBusConnection* connect(GBusType type) {
  const platform::GStringPtr address(g_dbus_address_get_for_bus_sync(type, nullptr, nullptr));
  VEMLAR_CHECK(address != nullptr);
  constexpr auto kFlags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* const bus =
      g_dbus_connection_new_for_address_sync(address.get(), kFlags, nullptr, nullptr, nullptr);
  VEMLAR_CHECK(bus != nullptr);
  return bus;
}

}  // namespace

BusService::BusService(const char* name, const char* path, std::string_view members,
                       Handler handler)
    : BusService(G_BUS_TYPE_SESSION, name, path, name, members, std::move(handler)) {}

BusService::BusService(GBusType type, const char* name, const char* path, const char* interface,
                       std::string_view members, Handler handler, Properties properties)
    : name_(name),
      callbacks_{std::move(handler), std::move(properties)},
      context_(g_main_context_new()) {
  static constexpr GDBusInterfaceVTable kHandlers = {
      .method_call =
          [](GDBusConnection*, const char*, const char*, const char*, const char* method,
             GVariant* arguments, GDBusMethodInvocation* call, gpointer callbacks) {
            g_dbus_method_invocation_return_value(
                call, static_cast<Callbacks*>(callbacks)->handler(method, arguments));
          },
      .get_property = [](GDBusConnection*, const char*, const char*, const char*,
                         const char* property, GError** error, gpointer callbacks) -> GVariant* {
        const auto& properties = static_cast<Callbacks*>(callbacks)->properties;
        GVariant* const value = properties ? properties(property) : nullptr;
        if (value == nullptr) {
          g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no %s", property);
        }
        return value;
      }};
  const std::string xml =
      fmt::format("<node><interface name='{}'>{}</interface></node>", interface, members);
  const platform::CPtr<GDBusNodeInfo, g_dbus_node_info_unref> node(
      g_dbus_node_info_new_for_xml(xml.c_str(), nullptr));
  VEMLAR_CHECK(node != nullptr);

  g_main_context_push_thread_default(context_.get());
  bus_.reset(connect(type));
  object_ = g_dbus_connection_register_object(bus_.get(), path, node->interfaces[0], &kHandlers,
                                              &callbacks_, nullptr, nullptr);
  g_main_context_pop_thread_default(context_.get());

  thread_ = std::jthread([this](const std::stop_token& stop) {
    const std::stop_callback wake(stop, [this] { g_main_context_wakeup(context_.get()); });
    while (!stop.stop_requested()) g_main_context_iteration(context_.get(), TRUE);
  });
  call_bus("RequestName", g_variant_new("(su)", name, 0));
}

BusService::~BusService() {
  call_bus("ReleaseName", g_variant_new("(s)", name_));
  thread_ = {};
  g_dbus_connection_unregister_object(bus_.get(), object_);
  g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
  g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr);
  while (g_main_context_iteration(context_.get(), FALSE)) {
  }
}

platform::GVariantPtr BusService::call(const char* name, const char* path, const char* interface,
                                       const char* method, GVariant* arguments) const {
  constexpr int kPatienceMs = 60'000;
  return platform::GVariantPtr(
      g_dbus_connection_call_sync(bus_.get(), name, path, interface, method, arguments, nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, kPatienceMs, nullptr, nullptr));
}

void BusService::call_bus(const char* method, GVariant* arguments) const {
  VEMLAR_CHECK(call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                    arguments) != nullptr);
}

SystemBus::SystemBus() {
  put_file(dir_ / "bus.conf", fmt::format(R"(<busconfig>
  <type>system</type>
  <listen>unix:path={}</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)",
                                          (dir_ / "bus").string()));
  daemon_.emplace(std::vector<std::string>{"dbus-daemon", "--nofork", "--print-address",
                                           "--config-file=" + (dir_ / "bus.conf").string()});
  VEMLAR_CHECK(daemon_->wait_for_output("unix:"));
  address_.emplace("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir_ / "bus").string());
}

}  // namespace vemlar::test
