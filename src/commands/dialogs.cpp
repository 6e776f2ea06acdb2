#include "commands/dialogs.h"

#include <array>
#include <string>

#include <fmt/core.h>

#include "runtime/focus.h"
#include "runtime/tray_panel.h"

namespace vemlar::commands {
namespace {

struct Dialog {
  std::string_view kind;
  std::string_view title;
  platform::Size size;
  platform::Size min_size;
  bool resizable;
};

constexpr std::array<Dialog, 5> kDialogs = {{
    {"quit", "Vemlar — Quit", {400, 300}, {340, 240}, false},
    {"update", "Vemlar — Update", {440, 360}, {360, 240}, false},
    {"notice", "Vemlar — Monitoring notice", {500, 540}, {380, 360}, true},
    {"sign-out", "Vemlar — Sign out", {420, 260}, {360, 200}, false},
    {"permissions", "Vemlar — Privacy and permissions", {480, 520}, {380, 320}, true},
}};

struct KindArgument {
  std::string kind;

  static constexpr auto json_record() {
    return json::record(json::field("kind", &KindArgument::kind));
  }
};

core::Task<runtime::CommandResult<>> open_dialog_command(runtime::Caller caller,
                                                         KindArgument argument) {
  co_return co_await open_dialog(caller.app, argument.kind);
}

}  // namespace

std::optional<platform::WindowSpec> dialog_window(std::string_view kind) {
  for (const Dialog& dialog : kDialogs) {
    if (dialog.kind != kind) continue;
    return platform::WindowSpec{.label = std::string(kind),
                                .page = fmt::format("index.html?view={}", kind),
                                .title = std::string(dialog.title),
                                .size = dialog.size,
                                .min_size = dialog.min_size,
                                .centred = true,
                                .focused = true,
                                .resizable = dialog.resizable,
                                .maximizable = false,
                                .decorated = false,
                                .transparent = true,
                                .always_on_top = true};
  }
  return std::nullopt;
}

core::Task<runtime::CommandResult<>> open_dialog(runtime::Application& app, std::string kind) {
  const std::optional<platform::WindowSpec> spec = dialog_window(kind);
  if (!spec) co_return core::fail(std::string("There is no such window."));
  tray_panel::hide(app);
  if (app.shell.has_window(spec->label)) {
    app.shell.show(spec->label);
    app.shell.unminimise(spec->label);
    focus::to_front(app.shell, spec->label);
    co_return runtime::CommandResult<>();
  }
  const auto built = app.shell.create_window(*spec);
  if (!built) co_return core::fail(fmt::format("That window could not open: {}", built.error()));
  co_return runtime::CommandResult<>();
}

void register_dialogs(runtime::CommandRegistry& registry) {
  registry.add("open_dialog", open_dialog_command);
}

}  // namespace vemlar::commands
