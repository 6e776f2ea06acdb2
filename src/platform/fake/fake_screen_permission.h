#pragma once

#include <atomic>

#include "platform/screen_permission.h"

namespace vemlar::platform {

// A desktop that asks the person, whose answer the test sets.
class FakeScreenPermission final : public ScreenPermission {
 public:
  ScreenPermit state() override { return permit; }
  void ask() override { ++asked; }
  void ask_again() override { ++asked_again; }

  std::atomic<ScreenPermit> permit = ScreenPermit::NotAsked;
  std::atomic<int> asked = 0;
  std::atomic<int> asked_again = 0;
};

}  // namespace vemlar::platform
