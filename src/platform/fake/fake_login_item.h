#pragma once

#include <atomic>

#include "platform/login_item.h"

namespace vemlar::platform {

class FakeLoginItem final : public LoginItem {
 public:
  core::IoResult<bool> enabled() const override {
    if (failing) return core::fail(std::make_error_code(std::errc::io_error));
    return registered.load();
  }

  core::IoResult<void> set_enabled(bool enabled) override {
    if (failing) return core::fail(std::make_error_code(std::errc::io_error));
    registered = enabled;
    return {};
  }

  std::atomic<bool> registered = false;
  std::atomic<bool> failing = false;
};

}  // namespace vemlar::platform
