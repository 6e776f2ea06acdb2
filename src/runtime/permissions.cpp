#include "runtime/permissions.h"

#include <algorithm>
#include <span>

#include "runtime/config.h"

namespace vemlar::permissions {
namespace {

// The windows that are made one per screen (banners, control requests, lock screens) are in neither
// group.
constexpr std::string_view kOtherWindows[] = {"after-shift", "away",     "notice", "permissions",
                                              "quit",        "sign-out", "tray",   "update"};

constexpr std::string_view kGrantedToBoth[] = {
    "event:emit",          "event:listen",          "window:current_monitor",
    "window:inner_size",   "window:outer_position", "window:scale_factor",
    "window:set_position", "window:set_size",       "window:start_dragging"};
constexpr std::string_view kGrantedToMain[] = {"autostart:disable", "autostart:enable",
                                               "autostart:is_enabled", "notification:show"};
constexpr std::string_view kGrantedToOthers[] = {"window:center", "window:close"};

bool among(std::span<const std::string_view> list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

bool allows(std::string_view label, std::string_view name) {
  if (!name.contains(':')) return true;
  if (label == config::kMainWindow)
    return among(kGrantedToBoth, name) || among(kGrantedToMain, name);
  return among(kOtherWindows, label) &&
         (among(kGrantedToBoth, name) || among(kGrantedToOthers, name));
}

}  // namespace vemlar::permissions
