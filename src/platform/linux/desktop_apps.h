#pragma once

#include <optional>
#include <string>
#include <string_view>

// The desktop files that name the applications behind windows.
namespace vemlar::platform {

struct DesktopApp {
  std::string id;                   // Without ".desktop", such as "firefox-esr".
  std::optional<std::string> name;  // Its Name=, in the person's language.
};

// What a window tells of the application that made it.
struct WindowClaims {
  std::optional<std::string> gtk_application_id;
  std::optional<std::string> class_name;  // WM_CLASS's class, such as "Firefox-esr".
  std::optional<std::string> instance;    // WM_CLASS's instance, such as "Navigator".
  std::optional<std::string> executable;  // The file name of the process's program.
};

// The file name of a process's program, to find a desktop file by; only for processes of this
// computer.
[[nodiscard]] std::optional<std::string> executable_of(std::optional<int> pid);

// Looks a window's application up, the way the desktop's own task lists do: its GTK application
// id, then a desktop file whose StartupWMClass is its class or instance, then a desktop file named
// after its class, instance or program. Finds one per lookup; each asks GIO afresh.
class DesktopApps {
 public:
  DesktopApps();
  ~DesktopApps();
  DesktopApps(const DesktopApps&) = delete;
  DesktopApps& operator=(const DesktopApps&) = delete;

  [[nodiscard]] std::optional<DesktopApp> find(const WindowClaims& claims);

 private:
  struct Index;
  Index* index_ = nullptr;  // Made at the first lookup by StartupWMClass.
};

}  // namespace vemlar::platform
