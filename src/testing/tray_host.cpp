#include "testing/tray_host.h"

#include "testing/bus_service.h"
#include "testing/sandbox.h"

namespace vemlar::test {
namespace {

using platform::GVariantPtr;
using platform::MouseButton;

constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";

std::optional<TrayHost::Icon> read_icon(GVariant* properties) {
  const char* id = nullptr;
  const char* tooltip = nullptr;
  const GVariantPtr pixmaps(
      g_variant_lookup_value(properties, "IconPixmap", G_VARIANT_TYPE("a(iiay)")));
  if (!pixmaps || !g_variant_lookup(properties, "Id", "&s", &id) ||
      !g_variant_lookup(properties, "ToolTip", "(&sa(iiay)&s&s)", nullptr, nullptr, &tooltip,
                        nullptr)) {
    return std::nullopt;
  }
  TrayHost::Icon icon{.id = id, .tooltip = tooltip};
  if (g_variant_n_children(pixmaps.get()) > 0) {
    GVariant* argb = nullptr;
    g_variant_get_child(pixmaps.get(), 0, "(ii@ay)", &icon.width, &icon.height, &argb);
    const GVariantPtr owner(argb);
    icon.argb.assign(static_cast<const char*>(g_variant_get_data(argb)), g_variant_get_size(argb));
  }
  return icon;
}

}  // namespace

TrayHost::TrayHost()
    : service_(std::make_unique<BusService>(
          "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
          "<method name='RegisterStatusNotifierItem'><arg type='s'/></method>",
          [this](std::string_view, GVariant* arguments) -> GVariant* {
            const char* name = nullptr;
            g_variant_get(arguments, "(&s)", &name);
            items_.update([&](auto& items) { items.push_back(name); });
            return nullptr;
          })) {}

TrayHost::~TrayHost() = default;

std::optional<TrayHost::Icon> TrayHost::wait_for_icon() const {
  const auto item = wait_for_item();
  if (!item) return std::nullopt;
  const GVariantPtr reply =
      service_->call(item->c_str(), kItemPath, "org.freedesktop.DBus.Properties", "GetAll",
                     g_variant_new("(s)", kItemInterface));
  if (!reply) return std::nullopt;
  return read_icon(GVariantPtr(g_variant_get_child_value(reply.get(), 0)).get());
}

bool TrayHost::click(int x, int y, MouseButton button) const {
  const char* const method = button == MouseButton::Left    ? "Activate"
                             : button == MouseButton::Right ? "ContextMenu"
                                                            : "SecondaryActivate";
  const auto item = wait_for_item();
  return item && service_->call(item->c_str(), kItemPath, kItemInterface, method,
                                g_variant_new("(ii)", x, y)) != nullptr;
}

std::optional<std::string> TrayHost::wait_for_item() const {
  if (!eventually([&] { return registrations() > 0; })) return std::nullopt;
  return items_.get().back();
}

}  // namespace vemlar::test
