#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "core/manual_clock.h"
#include "live/state.h"
#include "model/clock_error.h"
#include "model/consent.h"
#include "pipeline/capture.h"
#include "platform/fake/fake_computer.h"
#include "platform/fake/fake_keychain.h"
#include "platform/fake/fake_login_item.h"
#include "platform/fake/fake_notifier.h"
#include "platform/fake/fake_screen_capture.h"
#include "platform/fake/fake_sensing.h"
#include "platform/fake/fake_shell.h"
#include "platform/fake/fake_tray.h"
#include "runtime/application.h"
#include "testing/sandbox.h"
#include "testserver/fixture.h"
#include "testserver/organisation.h"

namespace vemlar::test {

// An application on fakes with two 640-pixel screens, and the organisation's relay, all on one
// manual clock. The person is clocked in with screenshots consented.
struct LiveFixture {
  LiveFixture() {
    clock_error::forget();
    shell.change([](platform::FakeShell::State& state) {
      state.monitors = {{.bounds = {{0, 0}, {640, 480}}, .primary = true},
                        {.bounds = {{640, 0}, {640, 480}}}};
    });
    screens.screens = {{{{0, 0}, {640, 480}}, platform::FakeScreenCapture::even(640, 480, 200, 0, 0)},
                       {{{640, 0}, {640, 480}}, platform::FakeScreenCapture::even(640, 480, 0, 0, 200)}};
    session.set({.since_ms = clock.wall_ms() - 60'000, .clocked_in = true});
    gate.set(consent::ConsentGate::from_scopes({"screenshots"}));
  }
  ~LiveFixture() { org.server.refuse_connections(); }

  [[nodiscard]] live::Ctx ctx() {
    return {.api_base = org.server.url(),
            .credential = credential,
            .gate = gate,
            .session = session,
            .live = live,
            .camera = {.capture = [this] { return capture::capture_raw_live(screens); },
                       .permitted = [this] { return sensing.windows.capture_permitted; }}};
  }

  // Moves the clock from one alarm to the next until `done` holds or `limit` has passed on it.
  bool drive(const std::function<bool()>& done, core::Millis limit) {
    const int64_t end_ms = clock.steady_ms() + limit.count();
    while (!done()) {
      if (clock.steady_ms() > end_ms) return false;
      if (const auto left = clock.next_alarm()) {
        clock.advance(std::max(*left, core::Millis(0)));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return true;
  }

  // Until the session has tidied up.
  bool drive_to_end(core::Millis limit = std::chrono::hours(2)) {
    return drive([this] { return !live::busy(live); }, limit);
  }

  TempDir data_dir;
  core::ManualClock clock;
  testserver::Organisation org{clock};
  upload::DeviceCredential credential = credential_of(org.devices.enrol());
  platform::FakeScreenCapture screens;
  pipeline::SharedGate gate = pipeline::shared_gate();
  session::SharedSession session = session::shared_session();
  live::SharedLive live;
  platform::FakeShell shell;
  platform::FakeTray tray;
  platform::FakeNotifier notifier;
  platform::FakeLoginItem login_item;
  platform::FakeKeychain keychain;
  platform::FakeComputer computer;
  platform::FakeSensing sensing;
  // Last, so that its tasks go before anything they use.
  runtime::Application app{{clock, shell, tray, notifier, login_item, keychain, computer,
                            sensing.sensing(), data_dir.path()}};
};

}  // namespace vemlar::test
