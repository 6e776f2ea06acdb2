#pragma once

#include "platform/computer.h"

namespace vemlar::platform {

class FakeComputer final : public Computer {
 public:
  struct Facts {
    std::string os_version = "Test Linux 1";
    std::optional<int64_t> boot_time_s = 1'767'000'000;
    std::string name = "Test computer";
    std::optional<std::filesystem::path> executable_path = "/opt/vemlar/vemlar-agent";
  };

  std::string os_version() const override { return facts.os_version; }
  std::optional<int64_t> boot_time_s() const override { return facts.boot_time_s; }
  std::string name() const override { return facts.name; }
  std::optional<std::filesystem::path> executable_path() const override {
    return facts.executable_path;
  }

  Facts facts;
};

}  // namespace vemlar::platform
