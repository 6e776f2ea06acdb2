#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "core/json.h"
#include "runtime/application.h"

// What the tray panel, the clock window and the dialogs show, and the few settings they change.
namespace vemlar::commands {

struct TrayView {
  std::optional<std::string> hello;
  std::string current;
  std::optional<std::string> available;
  bool clock_visible = false;
  uint32_t scale = 100;
  std::vector<uint32_t> scales;

  static constexpr auto json_record() {
    return json::record(
               json::field("hello", &TrayView::hello), json::field("current", &TrayView::current),
               json::field("available", &TrayView::available),
               json::field("clockVisible", &TrayView::clock_visible),
               json::field("scale", &TrayView::scale), json::field("scales", &TrayView::scales))
        .with_nulls();
  }
};

struct AppInfo {
  std::string version;
  std::string source;

  static constexpr auto json_record() {
    return json::record(json::field("version", &AppInfo::version),
                        json::field("source", &AppInfo::source));
  }
};

struct OfferView {
  std::string organisation;
  bool unattended = false;
  bool recording = false;

  static constexpr auto json_record() {
    return json::record(json::field("organisation", &OfferView::organisation),
                        json::field("unattended", &OfferView::unattended),
                        json::field("recording", &OfferView::recording));
  }
};

struct UnattendedView {
  bool allowed = false;
  std::optional<OfferView> offer;

  static constexpr auto json_record() {
    return json::record(json::field("allowed", &UnattendedView::allowed),
                        json::field("offer", &UnattendedView::offer))
        .with_nulls();
  }
};

// The shared state that a command takes, which a dormant agent has not registered.
template <typename Handle>
[[nodiscard]] runtime::CommandResult<Handle> registered(runtime::Application& app,
                                                        std::string_view command) {
  if (auto handle = app.state<Handle>()) return std::move(*handle);
  return core::fail(fmt::format("{} cannot run while Vemlar is not recording", command));
}

// `message`, followed by the time `at_ms` on the clock that the windows show when they have said
// which: "Started automatically at 09:05 AM".
[[nodiscard]] std::string auto_line(std::string_view message, int64_t at_ms);

// Opens an https link in the person's browser. Anything else is refused.
[[nodiscard]] runtime::CommandResult<> open_download_url(runtime::Application& app,
                                                         std::string_view url);

// Whether `url` may be opened at all.
[[nodiscard]] bool is_usable_link(std::string_view url);

// The tray icon's tooltip for the person `hello` greets, in the state that the page names.
[[nodiscard]] std::string tray_tooltip(std::string_view hello, std::string_view state);
// Puts the tooltip for `state` on the tray icon, for whom the greeting names.
void set_tray_state(runtime::Application& app, std::string_view state);

// Adds the view and settings commands.
void register_views(runtime::CommandRegistry& registry);

}  // namespace vemlar::commands
