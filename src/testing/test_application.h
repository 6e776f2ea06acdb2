#pragma once

#include <string>
#include <string_view>

#include "core/manual_clock.h"
#include "platform/fake/fake_computer.h"
#include "platform/fake/fake_keychain.h"
#include "platform/fake/fake_login_item.h"
#include "platform/fake/fake_notifier.h"
#include "platform/fake/fake_sensing.h"
#include "platform/fake/fake_shell.h"
#include "platform/fake/fake_tray.h"
#include "runtime/application.h"
#include "testing/sandbox.h"

namespace vemlar::test {

// An application on fakes and a temporary data directory, with its clock window open and no state
// or command registered. A fixture can inherit from it.
struct TestApplication {
  TestApplication();

  // Calls a command as the page of `window` would, and waits for its answer.
  [[nodiscard]] runtime::CommandResult<json::Value> invoke(std::string command,
                                                           std::string_view arguments_json = "{}",
                                                           std::string window = "main");

  TempDir data_dir;
  core::ManualClock clock;
  platform::FakeShell shell;
  platform::FakeTray tray;
  platform::FakeNotifier notifier;
  platform::FakeLoginItem login_item;
  platform::FakeKeychain keychain;
  platform::FakeComputer computer;
  platform::FakeSensing sensing;
  runtime::Application app{{clock, shell, tray, notifier, login_item, keychain, computer,
                            sensing.sensing(), data_dir.path()}};
};

}  // namespace vemlar::test
