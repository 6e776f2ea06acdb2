#include "testing/notification_server.h"

#include "testing/bus_service.h"

namespace vemlar::test {
namespace {

constexpr char kMethods[] = R"(
<method name="GetServerInformation">
  <arg type="s" direction="out"/><arg type="s" direction="out"/>
  <arg type="s" direction="out"/><arg type="s" direction="out"/>
</method>
<method name="Notify">
  <arg type="s"/><arg type="u"/><arg type="s"/><arg type="s"/><arg type="s"/><arg type="as"/>
  <arg type="a{sv}"/><arg type="i"/><arg type="u" direction="out"/>
</method>)";

std::string text_at(GVariant* tuple, size_t index) {
  const char* text = nullptr;
  g_variant_get_child(tuple, index, "&s", &text);
  return text;
}

std::string sound_of(GVariant* tuple) {
  GVariant* const hints = g_variant_get_child_value(tuple, 6);
  GVariant* const sound = g_variant_lookup_value(hints, "sound-name", G_VARIANT_TYPE_STRING);
  std::string name = sound ? g_variant_get_string(sound, nullptr) : "";
  if (sound) g_variant_unref(sound);
  g_variant_unref(hints);
  return name;
}

}  // namespace

NotificationServer::NotificationServer(std::function<void()> before_answering) {
  auto answer = [this, before_answering](std::string_view method, GVariant* arguments) {
    if (method != "Notify") return g_variant_new("(ssss)", "test", "Vemlar", "1", "1.2");
    // First, so that a test that sees the notification sees its sound too.
    sounds_.update([&](auto& all) { all.push_back(sound_of(arguments)); });
    const auto id = received_.update([&](auto& all) {
      all.push_back({text_at(arguments, 0), text_at(arguments, 3), text_at(arguments, 4)});
      return static_cast<guint32>(all.size());
    });
    before_answering();
    return g_variant_new("(u)", id);
  };
  service_ = std::make_unique<BusService>("org.freedesktop.Notifications",
                                          "/org/freedesktop/Notifications", kMethods, answer);
}

NotificationServer::~NotificationServer() = default;

}  // namespace vemlar::test
