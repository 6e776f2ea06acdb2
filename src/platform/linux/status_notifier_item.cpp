#include "platform/linux/status_notifier_item.h"

#include <utility>

#include "core/log.h"
#include "core/panic.h"

namespace vemlar::platform {
namespace {

constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";
constexpr char kInterface[] = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="Activate"><arg name="x" type="i"/><arg name="y" type="i"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i"/><arg name="y" type="i"/></method>
    <method name="ContextMenu"><arg name="x" type="i"/><arg name="y" type="i"/></method>
    <method name="Scroll"><arg name="delta" type="i"/><arg name="orientation" type="s"/></method>
    <signal name="NewTitle"/>
    <signal name="NewToolTip"/>
  </interface>
</node>)xml";

GVariant* pixmaps(const StatusNotifierItem::Picture& picture) {
  if (picture.argb.empty()) return g_variant_new("a(iiay)", nullptr);
  GVariant* const bytes =
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, picture.argb.data(), picture.argb.size(), 1);
  GVariant* const only = g_variant_new("(ii@ay)", picture.width, picture.height, bytes);
  return g_variant_new_array(nullptr, &only, 1);
}

StatusNotifierItem& item(gpointer self) { return *static_cast<StatusNotifierItem*>(self); }

}  // namespace

core::Result<std::unique_ptr<StatusNotifierItem>, std::string> StatusNotifierItem::create(
    Options options) {
  GErrorSlot error;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) return core::fail(error.message());
  std::unique_ptr<StatusNotifierItem> created(
      new StatusNotifierItem(std::move(bus), std::move(options)));
  VEMLAR_TRY(created->serve());
  created->follow_watcher();
  return created;
}

StatusNotifierItem::StatusNotifierItem(GObjectPtr<GDBusConnection> bus, Options options)
    : bus_(std::move(bus)), options_(std::move(options)) {}

StatusNotifierItem::~StatusNotifierItem() {
  cancel_registration();
  if (watch_ != 0) g_bus_unwatch_name(watch_);
  if (object_ != 0) g_dbus_connection_unregister_object(bus_.get(), object_);
}

void StatusNotifierItem::set_tooltip(std::string tooltip) {
  options_.tooltip = std::move(tooltip);
  for (const char* signal : {"NewTitle", "NewToolTip"}) {
    g_dbus_connection_emit_signal(bus_.get(), nullptr, "/StatusNotifierItem",
                                  "org.kde.StatusNotifierItem", signal, nullptr, nullptr);
  }
}

bool StatusNotifierItem::watcher_exists() const {
  const GVariantPtr owner(g_dbus_connection_call_sync(
      bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetNameOwner", g_variant_new("(s)", kWatcher), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      nullptr));
  return owner != nullptr;
}

// GDBus refuses whatever does not fit kInterface before it reaches these handlers.
core::Result<void, std::string> StatusNotifierItem::serve() {
  static constexpr GDBusInterfaceVTable kHandlers = {
      .method_call =
          [](GDBusConnection*, const char*, const char*, const char*, const char* method,
             GVariant* arguments, GDBusMethodInvocation* call, gpointer self) {
            core::run_guarded([&] { item(self).handle_call(method, arguments); });
            g_dbus_method_invocation_return_value(call, nullptr);
          },
      .get_property = [](GDBusConnection*, const char*, const char*, const char*, const char* name,
                         GError**, gpointer self) { return item(self).property(name); },
  };
  const CPtr<GDBusNodeInfo, g_dbus_node_info_unref> node(
      g_dbus_node_info_new_for_xml(kInterface, nullptr));
  GErrorSlot error;
  object_ =
      g_dbus_connection_register_object(bus_.get(), "/StatusNotifierItem", node->interfaces[0],
                                        &kHandlers, this, nullptr, error.out());
  if (object_ == 0) return core::fail(error.message());
  return {};
}

void StatusNotifierItem::follow_watcher() {
  const auto appeared = [](GDBusConnection*, const char*, const char* owner, gpointer self) {
    item(self).register_with(owner);
  };
  const auto vanished = [](GDBusConnection*, const char*, gpointer self) {
    item(self).cancel_registration();
    item(self).options_.on_listed(false);
  };
  watch_ = g_bus_watch_name_on_connection(bus_.get(), kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                          appeared, vanished, this, nullptr);
}

// Without waiting: a watcher may read our properties before it answers.
void StatusNotifierItem::register_with(const char* watcher) {
  const auto answered = [](GObject* bus, GAsyncResult* result, gpointer self) {
    GErrorSlot error;
    const GVariantPtr reply(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, error.out()));
    if (error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // `self` may be gone.
    if (error) core::log("the tray refused the icon: {}", error.message());
    item(self).options_.on_listed(!error);
  };
  registration_.reset(g_cancellable_new());
  g_dbus_connection_call(bus_.get(), watcher, "/StatusNotifierWatcher", kWatcher,
                         "RegisterStatusNotifierItem",
                         g_variant_new("(s)", g_dbus_connection_get_unique_name(bus_.get())),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, registration_.get(), answered, this);
}

void StatusNotifierItem::cancel_registration() { g_cancellable_cancel(registration_.get()); }

void StatusNotifierItem::handle_call(std::string_view method, GVariant* arguments) const {
  if (method == "Scroll") return;
  const MouseButton button = method == "Activate"      ? MouseButton::Left
                             : method == "ContextMenu" ? MouseButton::Right
                                                       : MouseButton::Middle;
  gint32 x = 0;
  gint32 y = 0;
  g_variant_get(arguments, "(ii)", &x, &y);
  options_.on_click(button, {static_cast<double>(x), static_cast<double>(y)});
}

GVariant* StatusNotifierItem::property(std::string_view name) const {
  const char* const tooltip = options_.tooltip.c_str();
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(options_.id.c_str());
  if (name == "Title") return g_variant_new_string(tooltip);
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconName") return g_variant_new_string("");
  if (name == "IconPixmap") return pixmaps(options_.picture);
  // As the tooltip's title, which is plain text; its description would be read as markup.
  if (name == "ToolTip") return g_variant_new("(sa(iiay)ss)", "", nullptr, tooltip, "");
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  // The path by which hosts know to call ContextMenu rather than show a menu themselves.
  VEMLAR_CHECK(name == "Menu");
  return g_variant_new_object_path("/NO_DBUSMENU");
}

}  // namespace vemlar::platform
