#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace vemlar::platform {

// All that the windows can load.
struct WebSite {
  struct File {
    std::string content_type;
    std::string bytes;
  };

  // By path without the query, such as "/index.html".
  std::function<File(std::string_view path)> serve;
  std::string security_policy;
};

// GTK 3 windows that each hold one WebKitGTK view. One per process, made and run on the main thread
// and kept to the end of the process.
class WebKitShell : public Shell {
 public:
  struct Options {
    WebSite site;
    std::string_view window_icon_png;
    std::optional<std::filesystem::path> data_dir;  // For local storage and the window sizes.
  };

  struct Ending {
    int exit_code = 0;
    bool restart = false;
  };

  // Gives null when a copy of the program already runs on the session bus; that copy has then had
  // ShellEvents::second_launch.
  [[nodiscard]] static core::Result<std::unique_ptr<WebKitShell>, std::string> create(
      Options options);

  // Runs the event loop, `setup` first, until exit or restart is called.
  [[nodiscard]] virtual Ending run(std::function<void()> setup) = 0;
};

}  // namespace vemlar::platform
