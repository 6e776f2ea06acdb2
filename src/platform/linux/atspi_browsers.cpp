#include "platform/linux/atspi_browsers.h"

#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/text.h"
#include "platform/linux/glib_ptr.h"

namespace vemlar::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
// A page's tree is not searched further than this, so that a huge page cannot hold the reader.
constexpr int kMaxNodes = 4000;
constexpr int kMaxDepth = 48;
constexpr auto kRetry = 250ms;

struct Node {
  std::string name;  // The bus name of its application.
  std::string path;
};

// One reading's calls on the accessibility bus, all within one deadline. The bus starts its
// registry at the first call that needs it.
class Reader {
 public:
  Reader(GDBusConnection* bus, Clock::time_point deadline) : bus_(bus), deadline_(deadline) {}

  // Null when the call failed; throws nothing, but a passed deadline makes `timed_out()` true.
  GVariantPtr call(const Node& node, const char* interface, const char* method, GVariant* arguments,
                   const char* reply_type) {
    const GVariantPtr owned(arguments != nullptr ? g_variant_ref_sink(arguments) : nullptr);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    if (left <= 0ms) {
      timed_out_ = true;
      return nullptr;
    }
    GErrorSlot error;
    GVariantPtr reply(
        g_dbus_connection_call_sync(bus_, node.name.c_str(), node.path.c_str(), interface, method,
                                    owned.get(), G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                    static_cast<int>(left.count()), nullptr, error.out()));
    if (error.matches(G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) timed_out_ = true;
    return reply;
  }

  std::vector<Node> children(const Node& node) {
    std::vector<Node> list;
    const GVariantPtr reply = call(node, kAccessible, "GetChildren", nullptr, "(a(so))");
    if (reply == nullptr) return list;
    GVariantIter* items = nullptr;
    g_variant_get(reply.get(), "(a(so))", &items);
    const char* name = nullptr;
    const char* path = nullptr;
    while (g_variant_iter_next(items, "(&s&o)", &name, &path)) list.push_back({name, path});
    g_variant_iter_free(items);
    return list;
  }

  std::optional<uint32_t> role(const Node& node) {
    const GVariantPtr reply = call(node, kAccessible, "GetRole", nullptr, "(u)");
    if (reply == nullptr) return std::nullopt;
    uint32_t role = 0;
    g_variant_get(reply.get(), "(u)", &role);
    return role;
  }

  bool has_state(const Node& node, AtspiStateType state) {
    const GVariantPtr reply = call(node, kAccessible, "GetState", nullptr, "(au)");
    if (reply == nullptr) return false;
    const GVariantPtr words(g_variant_get_child_value(reply.get(), 0));
    size_t count = 0;
    const auto* bits =
        static_cast<const uint32_t*>(g_variant_get_fixed_array(words.get(), &count, 4));
    const size_t word = state / 32;
    return word < count && (bits[word] & (1U << (state % 32))) != 0;
  }

  std::string name(const Node& node) {
    const GVariantPtr reply = call(node, "org.freedesktop.DBus.Properties", "Get",
                                   g_variant_new("(ss)", kAccessible, "Name"), "(v)");
    if (reply == nullptr) return "";
    GVariant* value = nullptr;
    g_variant_get(reply.get(), "(v)", &value);
    const GVariantPtr held(value);
    if (!g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) return "";
    return g_variant_get_string(value, nullptr);
  }

  std::optional<int> pid(const Node& application) {
    const GVariantPtr reply =
        call({"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
             "GetConnectionUnixProcessID", g_variant_new("(s)", application.name.c_str()), "(u)");
    if (reply == nullptr) return std::nullopt;
    uint32_t pid = 0;
    g_variant_get(reply.get(), "(u)", &pid);
    return static_cast<int>(pid);
  }

  // Firefox names the address "DocURL", Chromium "URI".
  std::string address(const Node& document) {
    for (const char* key : {"DocURL", "URI"}) {
      const GVariantPtr reply = call(document, "org.a11y.atspi.Document", "GetAttributeValue",
                                     g_variant_new("(s)", key), "(s)");
      if (reply == nullptr) continue;
      const char* value = nullptr;
      g_variant_get(reply.get(), "(&s)", &value);
      if (value != nullptr && *value != 0) return value;
    }
    return "";
  }

  [[nodiscard]] bool timed_out() const { return timed_out_ || Clock::now() >= deadline_; }

 private:
  GDBusConnection* bus_;
  Clock::time_point deadline_;
  bool timed_out_ = false;
};

bool is_window(std::optional<uint32_t> role) {
  return role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_DIALOG;
}

// The parts of a browser's own face that never hold its page.
bool holds_no_page(uint32_t role) {
  return role == ATSPI_ROLE_TOOL_BAR || role == ATSPI_ROLE_MENU_BAR ||
         role == ATSPI_ROLE_PAGE_TAB_LIST || role == ATSPI_ROLE_MENU ||
         role == ATSPI_ROLE_STATUS_BAR || role == ATSPI_ROLE_PUSH_BUTTON ||
         role == ATSPI_ROLE_ENTRY;
}

// The first web document that shows, depth first; a document's own frames are not looked into.
std::optional<Node> showing_document(Reader& reader, const Node& top) {
  int visited = 0;
  std::vector<std::pair<Node, int>> stack{{top, 0}};
  while (!stack.empty() && visited < kMaxNodes && !reader.timed_out()) {
    auto [node, depth] = std::move(stack.back());
    stack.pop_back();
    ++visited;
    const auto role = reader.role(node);
    if (!role || holds_no_page(*role)) continue;
    if (!reader.has_state(node, ATSPI_STATE_SHOWING)) continue;
    if (*role == ATSPI_ROLE_DOCUMENT_WEB) return node;
    if (depth >= kMaxDepth) continue;
    auto children = reader.children(node);
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      stack.emplace_back(std::move(*child), depth + 1);
    }
  }
  return std::nullopt;
}

// The browser's window: the active one, else the one named like the window on the screen, else
// its first.
std::optional<Node> window_of(Reader& reader, const Node& application, std::string_view title) {
  std::optional<Node> named;
  std::optional<Node> first;
  for (Node& child : reader.children(application)) {
    if (!is_window(reader.role(child))) continue;
    if (reader.has_state(child, ATSPI_STATE_ACTIVE)) return child;
    if (!named && !title.empty() && reader.name(child) == title) named = child;
    if (!first) first = child;
  }
  return named ? named : first;
}

// A sandboxed browser reaches the bus through a proxy, so its process is known by its window.
std::optional<Node> window_named(Reader& reader, const std::vector<Node>& applications,
                                 std::string_view title) {
  if (title.empty()) return std::nullopt;
  for (const Node& application : applications) {
    for (Node& child : reader.children(application)) {
      if (is_window(reader.role(child)) && reader.name(child) == title) return child;
    }
  }
  return std::nullopt;
}

std::optional<std::string> a11y_bus_address(std::chrono::milliseconds wait) {
  if (const char* given = std::getenv("AT_SPI_BUS_ADDRESS"); given != nullptr && *given != 0) {
    return given;
  }
  const GObjectPtr<GDBusConnection> session(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (session == nullptr) return std::nullopt;
  const GVariantPtr reply(g_dbus_connection_call_sync(
      session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
      static_cast<int>(std::max<int64_t>(1, wait.count())), nullptr, nullptr));
  if (reply == nullptr) return std::nullopt;
  const char* address = nullptr;
  g_variant_get(reply.get(), "(&s)", &address);
  if (address == nullptr || *address == 0) return std::nullopt;
  return address;
}

GDBusConnection* connect_a11y_bus(std::chrono::milliseconds wait) {
  const auto address = a11y_bus_address(wait);
  if (!address) return nullptr;
  constexpr auto kFlags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  return g_dbus_connection_new_for_address_sync(address->c_str(), kFlags, nullptr, nullptr,
                                                nullptr);
}

core::Result<std::string, PageError> read_once(GDBusConnection* bus, int pid,
                                               std::string_view title, Clock::time_point deadline) {
  Reader reader(bus, deadline);
  const Node desktop{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"};
  const GVariantPtr alive = reader.call(desktop, kAccessible, "GetRole", nullptr, "(u)");
  if (alive == nullptr) {
    return core::fail(reader.timed_out() ? PageError::TimedOut : PageError::NoBus);
  }
  const std::vector<Node> applications = reader.children(desktop);
  std::optional<Node> window;
  for (const Node& application : applications) {
    if (reader.pid(application) == pid) {
      window = window_of(reader, application, title);
      break;
    }
  }
  if (!window) window = window_named(reader, applications, title);
  std::optional<Node> document;
  if (window) document = showing_document(reader, *window);
  std::string address = document ? reader.address(*document) : "";
  if (!address.empty()) return core::to_valid_utf8(address);
  return core::fail(reader.timed_out() ? PageError::TimedOut : PageError::NoDocument);
}

}  // namespace

core::Result<std::string, PageError> AtspiBrowsers::page_address(int pid,
                                                                 std::string_view window_title,
                                                                 std::chrono::milliseconds wait,
                                                                 Patience patience) {
  const Clock::time_point deadline = Clock::now() + wait;
  const GObjectPtr<GDBusConnection> bus(connect_a11y_bus(wait));
  if (bus == nullptr) return core::fail(PageError::NoBus);
  for (;;) {
    auto address = read_once(bus.get(), pid, window_title, deadline);
    if (address || address.error() == PageError::TimedOut || patience == Patience::Once ||
        Clock::now() + kRetry >= deadline) {
      g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
      return address;
    }
    std::this_thread::sleep_for(kRetry);
  }
}

bool AtspiBrowsers::enable_accessibility() {
  // Toolkits that read their settings turn their bridges on from this.
  if (GSettingsSchemaSource* const schemas = g_settings_schema_source_get_default()) {
    const CPtr<GSettingsSchema, g_settings_schema_unref> schema(
        g_settings_schema_source_lookup(schemas, "org.gnome.desktop.interface", TRUE));
    if (schema != nullptr && g_settings_schema_has_key(schema.get(), "toolkit-accessibility")) {
      const GObjectPtr<GSettings> settings(g_settings_new("org.gnome.desktop.interface"));
      g_settings_set_boolean(settings.get(), "toolkit-accessibility", TRUE);
      g_settings_sync();
    }
  }
  const GObjectPtr<GDBusConnection> session(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (session == nullptr) return false;
  const GVariantPtr reply(g_dbus_connection_call_sync(
      session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
      g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
  return reply != nullptr;
}

}  // namespace vemlar::platform
