#include "platform/linux/desktop_apps.h"

#include <gio/gdesktopappinfo.h>

#include <filesystem>
#include <map>
#include <vector>

#include "core/text.h"
#include "platform/linux/glib_ptr.h"

namespace vemlar::platform {
namespace {

std::string lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = g_ascii_tolower(c);
  return result;
}

std::optional<DesktopApp> app_of(GDesktopAppInfo* info) {
  if (info == nullptr) return std::nullopt;
  const char* const given = g_app_info_get_id(G_APP_INFO(info));
  std::string id = given != nullptr ? given : "";
  if (id.ends_with(".desktop")) id.resize(id.size() - 8);
  if (id.empty()) return std::nullopt;
  DesktopApp app{.id = core::to_valid_utf8(id)};
  if (const char* name = g_app_info_get_name(G_APP_INFO(info)); name != nullptr && *name != 0) {
    app.name = core::to_valid_utf8(name);
  }
  return app;
}

std::optional<DesktopApp> by_id(std::string_view id) {
  if (id.empty() || id.find('/') != std::string_view::npos) return std::nullopt;
  const std::string file = std::string(id) + ".desktop";
  const GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new(file.c_str()));
  return app_of(info.get());
}

}  // namespace

std::optional<std::string> executable_of(std::optional<int> pid) {
  if (!pid) return std::nullopt;
  std::error_code error;
  const auto program =
      std::filesystem::read_symlink("/proc/" + std::to_string(*pid) + "/exe", error);
  if (error) return std::nullopt;
  return program.filename().string();
}

struct DesktopApps::Index {
  std::map<std::string, DesktopApp> by_wm_class;  // Lower-cased StartupWMClass.
};

DesktopApps::DesktopApps() = default;
DesktopApps::~DesktopApps() { delete index_; }

std::optional<DesktopApp> DesktopApps::find(const WindowClaims& claims) {
  if (claims.gtk_application_id) {
    if (auto app = by_id(*claims.gtk_application_id)) return app;
  }
  if (claims.class_name || claims.instance) {
    if (index_ == nullptr) {
      index_ = new Index;
      GList* const all = g_app_info_get_all();
      for (GList* item = all; item != nullptr; item = item->next) {
        auto* const info = G_DESKTOP_APP_INFO(item->data);
        const char* wm_class = g_desktop_app_info_get_startup_wm_class(info);
        if (wm_class == nullptr) continue;
        if (auto app = app_of(info)) index_->by_wm_class.emplace(lower(wm_class), std::move(*app));
      }
      g_list_free_full(all, g_object_unref);
    }
    for (const auto& claim : {claims.class_name, claims.instance}) {
      if (!claim) continue;
      if (const auto found = index_->by_wm_class.find(lower(*claim));
          found != index_->by_wm_class.end()) {
        return found->second;
      }
    }
  }
  for (const auto& claim : {claims.class_name, claims.instance, claims.executable}) {
    if (!claim) continue;
    if (auto app = by_id(*claim)) return app;
    if (auto app = by_id(lower(*claim))) return app;
  }
  return std::nullopt;
}

}  // namespace vemlar::platform
