#include "startup/run.h"

#include <cstdio>
#include <cstdlib>

#include "assets/assets.h"
#include "commands/autoclock.h"
#include "core/log.h"
#include "diagnostics/diagnostics.h"
#include "lifecycle/diagnostics_setup.h"
#include "platform/data_dir.h"
#include "platform/linux/gnome_shell_extension.h"
#include "platform/linux/libnotify_notifier.h"
#include "platform/linux/linux_computer.h"
#include "platform/linux/linux_remote_desk.h"
#include "platform/linux/linux_sensing.h"
#include "platform/linux/linux_tray.h"
#include "platform/linux/logout.h"
#include "platform/linux/relaunch.h"
#include "platform/linux/secret_service_keychain.h"
#include "platform/linux/udev_usb_devices.h"
#include "platform/linux/xdg_login_item.h"
#include "runtime/config.h"
#include "runtime/window_events.h"
#include "startup/capture_setup.h"
#include "startup/desktop_camera.h"
#include "startup/instance.h"
#include "startup/proxy_setup.h"
#include "startup/queue_setup.h"
#include "startup/startup.h"
#include "startup/usb_setup.h"

namespace vemlar::run {
namespace {

// Tasks and threads are still at work, so no destructor may run. What must survive is on the disk.
[[noreturn]] void end_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

platform::DesktopIcons desktop_icons() {
  platform::DesktopIcons icons{.svg = assets::app_icon_svg()};
  for (const auto& [size, png] : assets::app_icon_pngs()) icons.pngs.emplace_back(size, png);
  return icons;
}

// GNOME Shell tells the windows of Wayland programs only to its extensions, so the agent brings one
// of its own, which the shell loads from the next sign-in. Until then the agent credits no
// application and says why in its start line.
void install_front_window_extension() {
  std::vector<platform::ExtensionFile> files;
  for (const auto& [name, bytes] : assets::front_window_extension()) files.push_back({name, bytes});
  const auto folder = platform::user_extensions_dir();
  if (!folder) {
    core::log("front window extension not installed: {}", platform::text(folder.error()));
    return;
  }
  const auto written =
      platform::write_extension(*folder, assets::front_window_extension_uuid(), files);
  if (!written) {
    core::log("front window extension not installed: {}", platform::text(written.error()));
    return;
  }
  if (const auto enabled = platform::enable_extension(assets::front_window_extension_uuid());
      !enabled) {
    core::log("front window extension not switched on: {}", platform::text(enabled.error()));
  }
}

}  // namespace

platform::WebSite embedded_site() {
  return {
      .serve =
          [](std::string_view path) {
            assets::Asset asset = assets::serve(path);
            return platform::WebSite::File{std::string(asset.media_type), std::move(asset.bytes)};
          },
      .security_policy =
          fmt::format("{}; script-src 'self' {}", config::kSecurityPolicy, assets::script_hash())};
}

std::string run(platform::WebSite site, const std::function<void(runtime::Application&)>& extend) {
  instance::hold();
  platform::reap_inherited_children();

  core::Clock& clock = core::system_clock();
  platform::LinuxComputer computer;
  // Read now: once an update has replaced the file, the kernel no longer knows its path.
  const auto program = computer.executable_path();
  const auto data_dir = platform::app_data_dir();

  const auto created =
      platform::WebKitShell::create({std::move(site), assets::window_icon_png(), data_dir});
  if (!created) return created.error();
  if (*created == nullptr) end_process(EXIT_SUCCESS);
  platform::WebKitShell& shell = **created;
  if (instance::SECOND) {
    if (data_dir) instance::report_second(diagnostics::directory(*data_dir), clock, computer);
    end_process(EXIT_SUCCESS);
  }

  platform::SecretServiceKeychain keychain;
  const auto tray = platform::make_linux_tray();
  platform::LibnotifyNotifier notifier;
  platform::XdgLoginItem login_item(computer, desktop_icons());
  platform::LinuxSensing sensing;
  if (sensing.session == platform::SessionKind::GnomeWayland) install_front_window_extension();
  // Before the application, whose tasks take pictures with it.
  runtime::DesktopCamera camera(sensing.session, data_dir);
  runtime::Application app(
      {clock, shell, *tray, notifier, login_item, keychain, computer, sensing.sensing(), data_dir});
  app.manage(camera.camera(sensing.windows));
  if (auto permission = camera.permission()) app.manage(std::move(permission));
  app.manage(runtime::UsbDevicesHandle(std::make_shared<platform::UdevUsbDevices>()));
  app.manage(platform::linux_remote_desk());
  runtime::register_commands(app);
  shell.set_events(runtime::shell_events(app));
  if (const auto opened = shell.create_window(config::main_window()); !opened) {
    return opened.error();
  }
  if (extend) extend(app);

  // A logout is not a crash.
  platform::on_stop_signal([&shell] { shell.exit(EXIT_SUCCESS); });
  platform::on_display_lost([&app] {
    runtime::note_clean_exit(app);
    autoclock::note_exit(app);
    runtime::stop_proxy(app);
    runtime::close_capture(app);
    runtime::close_queue(app);
  });

  const auto ending = shell.run([&app] { runtime::setup(app); });
  runtime::note_clean_exit(app);
  autoclock::note_exit(app);
  runtime::stop_proxy(app);
  runtime::close_capture(app);
  runtime::close_queue(app);
  if (!ending.restart) end_process(ending.exit_code);
  core::log("could not start again: {}", platform::relaunch(program.value_or("")).message());
  end_process(EXIT_FAILURE);
}

}  // namespace vemlar::run
