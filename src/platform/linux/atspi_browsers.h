#pragma once

#include "platform/browsers.h"

namespace vemlar::platform {

// Reads browsers' pages over the accessibility bus. It speaks the bus's protocol on a connection of
// its own for each reading rather than through libatspi, whose one connection per process the
// toolkit's own accessibility bridge shares, from the main thread.
class AtspiBrowsers final : public Browsers {
 public:
  core::Result<std::string, PageError> page_address(int pid, std::string_view window_title,
                                                    std::chrono::milliseconds wait,
                                                    Patience patience) override;
  bool enable_accessibility() override;
};

}  // namespace vemlar::platform
