#include "pipeline/usb.h"

#include <thread>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json.h"
#include "core/manual_clock.h"
#include "platform/fake/fake_usb_devices.h"
#include "queue/test_queue.h"
#include "server_commands/applock.h"

namespace vemlar::usb {
namespace {

using platform::UsbDeviceInfo;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr int64_t kPeriodMs = 15'000;

TEST(UsbTidy, MakesOneSpaceOfEachRunAndCutsAt120Characters) {
  const std::string long_name(200, 'x');
  const std::string emoji = "\xf0\x9f\x93\xb7";  // Two UTF-16 units.
  std::string emoji_name;
  for (int i = 0; i < 70; ++i) emoji_name += emoji;
  struct Case {
    std::string raw;
    std::optional<std::string> tidied;
  };
  for (const auto& [raw, tidied] : std::vector<Case>{
           {"  Ultra \t Fit\n ", "Ultra Fit"},
           {"Caméra\u00a0Pro", "Caméra Pro"},  // Unicode white space.
           {"", std::nullopt},
           {" \t\r\n", std::nullopt},
           {long_name, std::string(120, 'x')},
           {std::string(119, 'a') + "  bc", std::string(119, 'a')},  // No space left at the end.
           {std::string(118, 'a') + " bc", std::string(118, 'a') + " b"},
           {std::string(118, 'a') + "é", std::string(118, 'a') + "é"},
           {emoji_name,
            [&] {  // As many as the server takes: 60.
              std::string sixty;
              for (int i = 0; i < 60; ++i) sixty += emoji;
              return sixty;
            }()},
           {"Stick\xff", "Stick\xef\xbf\xbd"},  // A broken byte is one replacement character.
       }) {
    EXPECT_EQ(tidy(raw), tidied) << raw;
  }
}

TEST(UsbClassify, LeavesOutHubsAndInputAndSortsTheRest) {
  struct Case {
    std::optional<uint32_t> device_class;
    std::string name;
    bool disk;
    bool hid;
    std::optional<UsbKind> kind;
  };
  for (const auto& each : std::vector<Case>{
           {9, "Ultra Stick", true, false, std::nullopt},  // A hub whatever else it says.
           {0, "USB2.0 Hub", false, false, std::nullopt},
           {0, "Generic HUB controller", false, false, std::nullopt},
           {0, "Hubble camera", false, false, UsbKind::Other},  // No space before "hub".
           {0, "Ultra Stick", true, false, UsbKind::Storage},
           {0, "Card reader with keys", true, true, UsbKind::Storage},
           {0, "Unifying Receiver", false, true, std::nullopt},
           {0, "Apple iPhone", false, false, UsbKind::Phone},
           {0, "Motorola Edge", false, false, UsbKind::Phone},
           {0, "SMARTPHONE X", false, false, UsbKind::Phone},
           {0, "Pixel 8", true, false, UsbKind::Storage},  // The disk decides first.
           {std::nullopt, "Game pad", false, false, UsbKind::Other},
           {255, "Webcam", false, false, UsbKind::Other},
       }) {
    EXPECT_EQ(classify(each.device_class, each.name, std::nullopt, each.disk, each.hid), each.kind)
        << each.name;
  }
  // The maker changes nothing.
  EXPECT_FALSE(looks_like_phone("Storage", "Samsung Galaxy Ltd"));
}

TEST(UsbDeviceId, GivesBareLowerCaseHexadecimal) {
  EXPECT_EQ(device_id(0x01140000, 0x046d, 0xc52b), "1140000:46d:c52b");
  EXPECT_EQ(device_id(std::nullopt, 0x0781, std::nullopt), "0:781:0");
  EXPECT_EQ(device_id(0, 0, 0), "0:0:0");
}

TEST(UsbDeviceFrom, NeedsANameAndTidiesBothTexts) {
  UsbDeviceInfo stick{.location = 0x01200000,
                      .vendor = 0x0781,
                      .product = 0x5581,
                      .device_class = 0,
                      .product_name = "  Ultra   Fit ",
                      .maker = " \t",
                      .has_disk = true};
  EXPECT_EQ(device_from(stick),
            (UsbDevice{"1200000:781:5581", "Ultra Fit", std::nullopt, UsbKind::Storage}));
  stick.product_name = "   ";
  EXPECT_EQ(device_from(stick), std::nullopt);
  stick.product_name.reset();
  EXPECT_EQ(device_from(stick), std::nullopt);
}

UsbDevice device(std::string id, std::string name) {
  return {std::move(id), std::move(name), "Acme", UsbKind::Other};
}

TEST(UsbDiff, GivesRemovalsThenConnectionsEachByName) {
  const UsbDevice a = device("1", "A"), b = device("2", "B"), c = device("3", "C"),
                  d = device("4", "D"), b2 = device("5", "B");
  using enum UsbAction;
  struct Case {
    std::vector<UsbDevice> previous, current;
    std::vector<Change> changes;
  };
  for (const auto& [previous, current, changes] : std::vector<Case>{
           {{a, b}, {a, b}, {}},
           {{a, b}, {a, c}, {{Removed, b}, {Connected, c}}},
           {{a}, {a, d, c}, {{Connected, c}, {Connected, d}}},
           {{c, a, b}, {}, {{Removed, a}, {Removed, b}, {Removed, c}}},
           {{}, {b2, a, b}, {{Connected, a}, {Connected, b2}, {Connected, b}}},  // Stable.
           // Only the id counts: a renamed device is no change, a moved one is two.
           {{a}, {UsbDevice{"1", "A renamed", std::nullopt, UsbKind::Storage}}, {}},
           {{a}, {device("9", "A")}, {{Removed, a}, {Connected, device("9", "A")}}},
       }) {
    EXPECT_EQ(diff(previous, current), changes);
  }
}

TEST(UsbPayload, WritesTheRecordsWords) {
  EXPECT_EQ(json::write(payload(UsbAction::Removed, device("1", "Stick"))),
            R"({"action":"removed","name":"Stick","maker":"Acme","kind":"other"})");
  const UsbDevice phone{"2", "Pixel", std::nullopt, UsbKind::Phone};
  EXPECT_EQ(json::write(payload(UsbAction::Connected, phone)),
            R"({"action":"connected","name":"Pixel","kind":"phone"})");
}

UsbDeviceInfo attached(uint32_t location, std::string name) {
  return {.location = location,
          .vendor = 0x0781,
          .product = 0x5581,
          .device_class = 0,
          .product_name = std::move(name),
          .maker = "Acme"};
}

std::string record(std::string_view action, std::string_view name) {
  return fmt::format(R"({{"action":"{}","name":"{}","maker":"Acme","kind":"other"}})", action,
                     name);
}

// The watch on a manual clock with a real queue. Each round moves the clock one period and waits
// until the watch sleeps again.
struct Watch {
  ~Watch() {
    stop.latch();
    applock::UP = false;
  }

  void start(std::vector<UsbDeviceInfo> attached_now, int64_t since_age_ms = 0) {
    gate.set(consent::ConsentGate::from_scopes({"usb_devices"}));
    clock_in(since_age_ms);
    devices->attach(std::move(attached_now));
    runtime.spawn(run_usb_watch(runtime, {queue.handle(), gate, session, devices, stop}));
    settle();
  }

  void clock_in(int64_t age_ms = 0) {
    session::SessionState state;
    state.clocked_in = true;
    state.since_ms = clock.wall_ms() - age_ms;
    session.set(state);
  }

  void settle() {
    for (;;) {
      const auto left = clock.wait_for_alarms(1);
      ASSERT_TRUE(left) << "the watch never slept";
      if (left->count() == kPeriodMs) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  void round() {
    clock.advance(core::Millis(kPeriodMs));
    settle();
  }

  std::vector<std::string> records() const {
    std::vector<std::string> payloads;
    for (const auto& row : queue.rows()) {
      EXPECT_EQ(row.kind, "usb_device");
      payloads.push_back(row.payload);
    }
    return payloads;
  }

  core::ManualClock clock;
  test::TestQueue queue{clock};
  pipeline::SharedGate gate = pipeline::shared_gate();
  session::SharedSession session = session::shared_session();
  std::shared_ptr<platform::FakeUsbDevices> devices = std::make_shared<platform::FakeUsbDevices>();
  core::Notification stop;
  core::AsyncRuntime runtime{clock};
};

TEST(UsbWatch, ReportsWhatChangesAfterTheFirstListing) {
  Watch watch;
  watch.start({attached(1, "A"), attached(2, "B")});
  watch.round();
  EXPECT_THAT(watch.records(), IsEmpty());
  watch.devices->attach({attached(1, "A"), attached(3, "C")});
  watch.round();
  watch.devices->attach({attached(1, "A"), attached(3, "C"), attached(5, "E"), attached(4, "D")});
  watch.round();
  EXPECT_THAT(watch.records(), ElementsAre(record("removed", "B"), record("connected", "C"),
                                           record("connected", "D"), record("connected", "E")));
}

TEST(UsbWatch, AFailedListingChangesNothing) {
  Watch watch;
  watch.start({attached(1, "A"), attached(2, "B")});
  watch.devices->fail(platform::UsbListError::ScanFailed);
  watch.round();
  watch.round();
  watch.devices->fail(std::nullopt);
  watch.devices->attach({attached(1, "A")});
  watch.round();
  EXPECT_THAT(watch.records(), ElementsAre(record("removed", "B")));
  EXPECT_EQ(watch.devices->listings(), 4);
}

TEST(UsbWatch, StartsAgainFromWhatIsAttachedWheneverItMayNotReport) {
  struct Case {
    std::string_view reason;
    std::function<void(Watch&)> pause, resume;
  };
  const auto change_session = [](auto change) {
    return [change](Watch& watch) {
      session::SessionState state = session::read_session(watch.session);
      change(state);
      watch.session.set(state);
    };
  };
  const auto grant = [](Watch& watch) {
    watch.gate.set(consent::ConsentGate::from_scopes({"usb_devices"}));
  };
  const auto clock_in = [](Watch& watch) { watch.clock_in(); };
  for (const auto& each : std::vector<Case>{
           {"clocked out", change_session([](auto& s) { s.clocked_in = false; }), clock_in},
           {"on a break", change_session([](auto& s) { s.paused_since_ms = 1; }), clock_in},
           {"no consent", [](Watch& watch) { watch.gate.set({}); }, grant},
           {"app lock", [](Watch&) { applock::UP = true; }, [](Watch&) { applock::UP = false; }},
       }) {
    SCOPED_TRACE(each.reason);
    Watch watch;
    watch.start({attached(1, "A")});
    each.pause(watch);
    watch.round();
    watch.devices->attach({attached(1, "A"), attached(2, "B")});
    watch.round();
    each.resume(watch);
    watch.round();  // The first listing again: B is not news.
    watch.devices->attach({attached(2, "B")});
    watch.round();
    EXPECT_THAT(watch.records(), ElementsAre(record("removed", "A")));
  }
}

TEST(UsbWatch, WatchesUntilTwelveHoursAfterTheClockIn) {
  struct Case {
    int64_t age_at_second_round_ms;
    size_t records;
  };
  for (const auto& [age, count] : {Case{43'199'999, 1}, Case{43'200'000, 0}}) {
    Watch watch;
    watch.start({attached(1, "A")}, age - kPeriodMs);
    watch.devices->attach({});
    watch.round();
    EXPECT_EQ(watch.records().size(), count) << age;
  }
}

}  // namespace
}  // namespace vemlar::usb
