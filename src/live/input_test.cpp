// Remote input's start against the test relay: the areas, the folder for received files, the
// transfer records and the picker, seen from the viewer's end of a real control channel.
#include "live/input.h"

#include <gtest/gtest.h>

#include <fstream>

#include "live/live_fixture.h"
#include "platform/remote_desk.h"
#include "stream/rtc/control.h"

namespace vemlar::live {
namespace {

using namespace std::chrono_literals;
using remote::files::Direction;
using testserver::RelayStep;

pipeline::DisplayShape shape(std::optional<screen::Rect> bounds) {
  return {.bounds = bounds, .width = 640, .height = 480};
}

stream::e2ee::Derived derived(uint8_t fill) {
  stream::e2ee::Derived out;
  out.key.fill(fill);
  out.prefix.fill(fill);
  return out;
}

// The viewer's end of the channel: the RTC thread's queues and the mirror of the computer's keys.
class Viewer {
 public:
  explicit Viewer(core::ManualClock& clock) : clock_(clock), viewer_keys_(derived(2), derived(1)) {
    auto [control, link] = stream::rtc::Control::make();
    control_.emplace(std::move(control));
    link_ = std::move(link);
  }

  ControlChannel channel() {
    return {.control = *control_,
            .keys = std::make_unique<stream::e2ee::ControlKeys>(derived(1), derived(2))};
  }

  void say(const std::string& json) {
    const auto sealed =
        viewer_keys_.seal({reinterpret_cast<const uint8_t*>(json.data()), json.size()});
    ASSERT_TRUE(sealed);
    ASSERT_TRUE(link_.messages->try_push(*sealed));
  }

  // The computer's next message to the viewer, opened; nothing within `wait`.
  std::optional<std::string> heard(std::chrono::milliseconds wait = 10s) {
    for (auto end = std::chrono::steady_clock::now() + wait;
         std::chrono::steady_clock::now() < end;) {
      auto command = link_.commands->pop_for(20ms);
      if (!command) {
        // The control thread paces itself on the session's clock.
        if (const auto left = clock_.next_alarm()) clock_.advance(std::max(*left, core::Millis(0)));
        continue;
      }
      const auto* send = std::get_if<stream::rtc::cmd::Send>(&*command);
      if (send == nullptr) continue;
      const auto opened = viewer_keys_.open(send->bytes);
      if (!opened) return "unopened";
      return std::string(opened->begin(), opened->end());
    }
    return std::nullopt;
  }

  // Skips the repeated "ready" messages.
  std::optional<std::string> heard_besides_ready(std::chrono::milliseconds wait = 10s) {
    while (auto message = heard(wait)) {
      if (!message->starts_with(R"({"t":"ready")")) return message;
    }
    return std::nullopt;
  }

  [[nodiscard]] bool quiet() { return !link_.commands->try_pop(); }

 private:
  core::ManualClock& clock_;
  std::optional<stream::rtc::Control> control_;
  stream::rtc::ControlLink link_;
  stream::e2ee::ControlKeys viewer_keys_;
};

class RemoteInputTest : public testing::Test {
 protected:
  void desk(std::optional<std::filesystem::path> downloads,
            std::function<void(platform::RemoteDesk::Chosen)> pick = {}) {
    fx.app.manage(platform::RemoteDesk{.downloads = [downloads] { return downloads; },
                                       .pick_file = std::move(pick)});
  }

  std::unique_ptr<RemoteInput> start(const std::vector<pipeline::DisplayShape>& shapes) {
    return start_input(fx.app, fx.ctx(), "7", viewer.channel(), shapes);
  }

  test::LiveFixture fx;
  test::TempDir home;
  Viewer viewer{fx.clock};
};

TEST(RemoteAreasTest, EveryScreenGivesItsAreaOrNoneGivesAny) {
  EXPECT_EQ(areas_of({shape(screen::Rect{0, 0, 640, 480}), shape(screen::Rect{640, 0, 1280, 720})}),
            (std::vector<remote::control::Area>{{0, 0, 640, 480}, {640, 0, 1280, 720}}));
  EXPECT_EQ(areas_of({shape(screen::Rect{0, 0, 640, 480}), shape(std::nullopt)}), std::nullopt);
  EXPECT_EQ(areas_of({}), std::vector<remote::control::Area>{});
}

TEST_F(RemoteInputTest, AScreenWithoutBoundsStartsNothingAndTellsTheViewerNothing) {
  desk(home.path());
  EXPECT_EQ(start({shape(screen::Rect{0, 0, 640, 480}), shape(std::nullopt)}), nullptr);
  EXPECT_TRUE(viewer.quiet());
  EXPECT_TRUE(fx.org.live.transfers("7").empty());
}

TEST_F(RemoteInputTest, AFileFromTheViewerIsRecordedThenLandsInTheTransfersFolder) {
  desk(home.path());
  auto input = start({shape(screen::Rect{0, 0, 640, 480})});
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(viewer.heard(), R"({"t":"ready","viewOnly":true,"why":"accessibility"})");

  viewer.say(R"({"t":"file","name":"../notes.txt","size":3})");
  EXPECT_EQ(viewer.heard_besides_ready(), R"({"t":"go"})");
  viewer.say(std::string("\0abc", 4));
  EXPECT_EQ(viewer.heard_besides_ready(), R"({"t":"got","n":3})");
  EXPECT_EQ(viewer.heard_besides_ready(), R"({"t":"saved","name":"notes.txt"})");
  std::ifstream saved(home.path() / kTransfersFolder / "notes.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), "abc");

  const auto records = fx.org.live.transfers("7");
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0].direction, "to_computer");
  EXPECT_EQ(records[0].name, "notes.txt");
  EXPECT_EQ(records[0].size, 3);

  viewer.say(R"({"t":"bye"})");
  EXPECT_TRUE(fx.drive([&] { return input->ended().has_value(); }, 60s));
  EXPECT_EQ(input->ended(), RemoteInput::Ended::ViewerLeft);
}

TEST_F(RemoteInputTest, WithoutDownloadsNothingIsTakenOrRecorded) {
  desk(std::nullopt);
  auto input = start({shape(screen::Rect{0, 0, 640, 480})});
  ASSERT_NE(input, nullptr);
  viewer.say(R"({"t":"file","name":"a.txt","size":1})");
  EXPECT_EQ(viewer.heard_besides_ready(),
            R"({"t":"cancel","why":"This computer has no Downloads folder"})");
  EXPECT_TRUE(fx.org.live.transfers("7").empty());
}

TEST_F(RemoteInputTest, APickedFileIsRecordedAndOfferedAndNoPickerPicksNothing) {
  const std::filesystem::path picked = home.path() / "report.pdf";
  std::ofstream(picked) << "12345";
  desk(home.path(), [&](const platform::RemoteDesk::Chosen& chosen) { chosen(picked); });
  auto input = start({shape(screen::Rect{0, 0, 640, 480})});
  ASSERT_NE(input, nullptr);
  viewer.say(R"({"t":"pick"})");
  EXPECT_EQ(viewer.heard_besides_ready(), R"({"t":"file","name":"report.pdf","size":5})");
  const auto records = fx.org.live.transfers("7");
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0].direction, "from_computer");
  EXPECT_EQ(records[0].size, 5);
  input.reset();

  Viewer other(fx.clock);
  desk(home.path());
  auto without =
      start_input(fx.app, fx.ctx(), "7", other.channel(), {shape(screen::Rect{0, 0, 640, 480})});
  other.say(R"({"t":"pick"})");
  EXPECT_EQ(other.heard_besides_ready(), R"({"t":"cancel","why":"No file was picked"})");
}

// The record callback answers true only for a stored record; a server that does not answer in time
// counts as a refusal.
TEST_F(RemoteInputTest, OnlyAStoredTransferRecordLetsATransferStart) {
  fx.org.live.script_transfers(
      "7", {RelayStep::recorded(true), RelayStep::recorded(false), RelayStep::recorded(true, 409),
            RelayStep::hang(), RelayStep::silent()});
  const TransferRecorder recorder =
      transfer_recorder(fx.app, fx.org.server.url(), fx.credential, "7", 300ms);
  // The recorder returns at once; its answer comes through the slot.
  const auto record = [](const TransferRecorder& to, Direction direction, const char* name,
                         uint64_t size) {
    remote::files::RecordSlot slot;
    to(direction, name, size, slot.sender());
    EXPECT_TRUE(test::eventually([&] { return slot.poll().has_value(); }));
    return slot.poll().value_or(false);
  };
  EXPECT_TRUE(record(recorder, Direction::FromComputer, "a.pdf", 10));
  EXPECT_FALSE(record(recorder, Direction::ToComputer, "b.pdf", 20));
  EXPECT_FALSE(record(recorder, Direction::ToComputer, "c.pdf", 30));
  EXPECT_FALSE(record(recorder, Direction::ToComputer, "d.pdf", 40));
  EXPECT_FALSE(record(recorder, Direction::ToComputer, "e.pdf", 50));
  const auto records = fx.org.live.transfers("7");
  ASSERT_EQ(records.size(), 5U);
  EXPECT_EQ(records[0].direction, "from_computer");
  EXPECT_EQ(records[0].name, "a.pdf");
  EXPECT_EQ(records[1].direction, "to_computer");
  EXPECT_EQ(records[3].size, 40);

  // A view id that could not travel in the query is never sent.
  EXPECT_FALSE(record(transfer_recorder(fx.app, fx.org.server.url(), fx.credential, "7&x=1"),
                      Direction::ToComputer, "f.pdf", 1));
  EXPECT_EQ(fx.org.live.transfers("7").size(), 5U);
}

}  // namespace
}  // namespace vemlar::live
