#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/shared.h"
#include "platform/tray.h"

namespace vemlar::test {

class BusService;

// The desktop's bar, as far as tray icons go: a StatusNotifierWatcher and its host, on the bus for
// as long as this lives. Calls that reach the icon wait for the icon's main loop.
class TrayHost {
 public:
  struct Icon {
    std::string id;
    std::string tooltip;
    int width = 0;
    int height = 0;
    std::string argb;
  };

  TrayHost();
  ~TrayHost();

  // How many icons have been registered, also by programs that have ended since.
  [[nodiscard]] size_t registrations() const { return items_.get().size(); }

  // Waits for an icon, and reads the one registered last.
  [[nodiscard]] std::optional<Icon> wait_for_icon() const;

  // Waits for an icon, and clicks the one registered last. True once it has handled the click.
  [[nodiscard]] bool click(int x, int y,
                           platform::MouseButton button = platform::MouseButton::Left) const;

 private:
  // Its bus name.
  std::optional<std::string> wait_for_item() const;

  core::Shared<std::vector<std::string>> items_;
  std::unique_ptr<BusService> service_;
};

}  // namespace vemlar::test
