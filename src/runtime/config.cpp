#include "runtime/config.h"

#include "core/identity.h"

namespace vemlar::config {

platform::WindowSpec main_window() {
  return {.label = std::string(kMainWindow),
          .page = "index.html",
          .title = std::string(core::kProductName),
          .size = {340, 300},
          .min_size = platform::Size{90, 40},
          .max_size = platform::Size{900, 800},
          .centred = true,
          .maximizable = false,
          .decorated = false,
          .transparent = true,
          .always_on_top = true};
}

platform::WindowSpec tray_window() {
  return {.label = std::string(kTrayWindow),
          .page = "index.html?view=tray",
          .title = std::string(core::kProductName),
          .size = {264, 240},
          .visible = false,
          .resizable = false,
          .maximizable = false,
          .decorated = false,
          .transparent = true,
          .always_on_top = true,
          .in_task_bar = false,
          .remembered = false};
}

}  // namespace vemlar::config
