#include "integration/mutter_cast.h"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <gio/gio.h>

#include "platform/linux/glib_ptr.h"

namespace vemlar::test {
namespace {

using namespace std::chrono_literals;

constexpr char kScreenCast[] = "org.gnome.Mutter.ScreenCast";

platform::GVariantPtr call(GDBusConnection* bus, const char* name, const char* path,
                           const char* interface, const char* method, GVariant* arguments,
                           std::string& error) {
  GError* failed = nullptr;
  platform::GVariantPtr reply(
      g_dbus_connection_call_sync(bus, name, path, interface, method, arguments, nullptr,
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, 30'000, nullptr, &failed));
  if (failed != nullptr) {
    error = fmt::format("{}: {}", method, failed->message);
    g_error_free(failed);
  }
  return reply;
}

struct Monitor {
  std::string connector;
  platform::Rect bounds;
};

// The logical monitors with the connector of each and the size of its current mode.
std::vector<Monitor> monitors(GDBusConnection* bus, std::string& error) {
  std::vector<Monitor> found;
  const auto state = call(bus, "org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                          "org.gnome.Mutter.DisplayConfig", "GetCurrentState", nullptr, error);
  if (!state) return found;
  platform::GVariantPtr physical(g_variant_get_child_value(state.get(), 1));
  platform::GVariantPtr logical(g_variant_get_child_value(state.get(), 2));
  const auto size_of = [&](const std::string& connector) -> std::pair<int, int> {
    for (size_t i = 0; i < g_variant_n_children(physical.get()); ++i) {
      platform::GVariantPtr monitor(g_variant_get_child_value(physical.get(), i));
      const char* name = nullptr;
      platform::GVariantPtr spec(g_variant_get_child_value(monitor.get(), 0));
      g_variant_get_child(spec.get(), 0, "&s", &name);
      if (connector != name) continue;
      platform::GVariantPtr modes(g_variant_get_child_value(monitor.get(), 1));
      for (size_t m = 0; m < g_variant_n_children(modes.get()); ++m) {
        platform::GVariantPtr mode(g_variant_get_child_value(modes.get(), m));
        int width = 0;
        int height = 0;
        g_variant_get_child(mode.get(), 1, "i", &width);
        g_variant_get_child(mode.get(), 2, "i", &height);
        platform::GVariantPtr properties(g_variant_get_child_value(mode.get(), 6));
        gboolean current = FALSE;
        if (g_variant_lookup(properties.get(), "is-current", "b", &current) && current) {
          return {width, height};
        }
      }
    }
    return {0, 0};
  };
  for (size_t i = 0; i < g_variant_n_children(logical.get()); ++i) {
    platform::GVariantPtr monitor(g_variant_get_child_value(logical.get(), i));
    int x = 0;
    int y = 0;
    g_variant_get_child(monitor.get(), 0, "i", &x);
    g_variant_get_child(monitor.get(), 1, "i", &y);
    platform::GVariantPtr specs(g_variant_get_child_value(monitor.get(), 5));
    if (g_variant_n_children(specs.get()) == 0) continue;
    platform::GVariantPtr spec(g_variant_get_child_value(specs.get(), 0));
    const char* connector = nullptr;
    g_variant_get_child(spec.get(), 0, "&s", &connector);
    const auto [width, height] = size_of(connector);
    found.push_back({connector, {{double(x), double(y)}, {double(width), double(height)}}});
  }
  return found;
}

void on_stream_added(GDBusConnection*, const char*, const char* path, const char*, const char*,
                     GVariant* parameters, gpointer data) {
  auto* nodes = static_cast<std::vector<std::pair<std::string, uint32_t>>*>(data);
  uint32_t node = 0;
  g_variant_get(parameters, "(u)", &node);
  nodes->emplace_back(path, node);
}

}  // namespace

class MutterCast::Session final : public platform::CastSession {
 public:
  ~Session() override {
    if (bus_ == nullptr) return;
    if (!path_.empty()) std::ignore = stop();
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }

  int pipewire_fd() const override { return -1; }
  const std::vector<platform::CastStream>& streams() const override { return streams_; }

  core::Result<void, std::string> start(Pointer pointer) {
    // Mutter ends a cast when the connection that made it closes: one of its own.
    bus_ = g_dbus_connection_new_for_address_sync(
        std::getenv("DBUS_SESSION_BUS_ADDRESS"),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (bus_ == nullptr) return core::fail(std::string("no session bus"));
    std::string error;
    const auto all = monitors(bus_, error);
    if (all.empty()) return core::fail("no monitors: " + error);
    GVariantBuilder none;
    g_variant_builder_init(&none, G_VARIANT_TYPE("a{sv}"));
    const auto made = call(bus_, kScreenCast, "/org/gnome/Mutter/ScreenCast", kScreenCast,
                           "CreateSession", g_variant_new("(a{sv})", &none), error);
    if (!made) return core::fail(error);
    const char* path = nullptr;
    g_variant_get(made.get(), "(&o)", &path);
    path_ = path;

    // Its signals come to this context, which the calls below do not run.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    std::vector<std::pair<std::string, uint32_t>> nodes;
    std::vector<std::string> paths;
    std::vector<guint> subscriptions;
    for (const auto& monitor : all) {
      GVariantBuilder options;
      g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&options, "{sv}", "cursor-mode",
                            g_variant_new_uint32(static_cast<uint32_t>(pointer)));
      const auto recorded = call(
          bus_, kScreenCast, path_.c_str(), "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor",
          g_variant_new("(sa{sv})", monitor.connector.c_str(), &options), error);
      if (!recorded) break;
      const char* stream = nullptr;
      g_variant_get(recorded.get(), "(&o)", &stream);
      paths.emplace_back(stream);
      subscriptions.push_back(g_dbus_connection_signal_subscribe(
          bus_, nullptr, "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded", stream,
          nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_stream_added, &nodes, nullptr));
    }
    g_main_context_pop_thread_default(context);
    if (error.empty()) {
      std::ignore = call(bus_, kScreenCast, path_.c_str(), "org.gnome.Mutter.ScreenCast.Session",
                         "Start", nullptr, error);
    }
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (error.empty() && nodes.size() < paths.size() &&
           std::chrono::steady_clock::now() < deadline) {
      if (!g_main_context_iteration(context, FALSE)) std::this_thread::sleep_for(5ms);
    }
    for (const guint subscription : subscriptions)
      g_dbus_connection_signal_unsubscribe(bus_, subscription);
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_unref(context);
    if (!error.empty()) return core::fail(error);
    if (nodes.size() < paths.size()) return core::fail(std::string("no PipeWire node in time"));
    for (size_t i = 0; i < paths.size(); ++i) {
      for (const auto& [stream, node] : nodes) {
        if (stream == paths[i]) streams_.push_back({node, all[i].bounds});
      }
    }
    return {};
  }

  bool stop() {
    std::string error;
    const bool stopped =
        call(bus_, kScreenCast, path_.c_str(), "org.gnome.Mutter.ScreenCast.Session", "Stop",
             nullptr, error) != nullptr;
    path_.clear();
    return stopped;
  }

 private:
  GDBusConnection* bus_ = nullptr;
  std::string path_;
  std::vector<platform::CastStream> streams_;
};

core::Result<std::shared_ptr<platform::CastSession>, std::string> MutterCast::open() {
  const std::lock_guard lock(mutex_);
  if (auto open = current_.lock()) return std::shared_ptr<platform::CastSession>(open);
  auto session = std::make_shared<Session>();
  if (auto started = session->start(pointer_); !started) return core::fail(started.error());
  ++opened_;
  current_ = session;
  return std::shared_ptr<platform::CastSession>(session);
}

size_t MutterCast::opened() const {
  const std::lock_guard lock(mutex_);
  return opened_;
}

bool MutterCast::is_open() const {
  const std::lock_guard lock(mutex_);
  return !current_.expired();
}

bool MutterCast::end() {
  const std::lock_guard lock(mutex_);
  const auto open = current_.lock();
  return open && open->stop();
}

}  // namespace vemlar::test
