#include "remote/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "core/manual_clock.h"
#include "core/panic.h"
#include "core/shared.h"
#include "platform/fake/fake_clipboard.h"
#include "testing/sandbox.h"

namespace vemlar::remote::session {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Bytes = std::vector<uint8_t>;

constexpr core::Millis kTick{500};
constexpr const char* kReady = R"({"t":"ready","viewOnly":false})";
constexpr const char* kViewOnly = R"({"t":"ready","viewOnly":true,"why":"accessibility"})";

stream::e2ee::Derived fixed(uint8_t seed) {
  stream::e2ee::Derived d;
  for (size_t i = 0; i < d.key.size(); ++i) d.key[i] = static_cast<uint8_t>(seed + i);
  for (size_t i = 0; i < d.prefix.size(); ++i) d.prefix[i] = static_cast<uint8_t>(seed * 3 + i);
  return d;
}

Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The data channel as the viewer sees it: what it queued for the computer, and every envelope the
// computer sent. `next` never waits, as a channel that is gone.
class FakeChannel final : public Channel {
 public:
  std::optional<Bytes> next(std::chrono::milliseconds timeout) override {
    std::lock_guard lock(mutex_);
    waits_.push_back(timeout);
    if (inbox_.empty()) return std::nullopt;
    Bytes message = std::move(inbox_.front());
    inbox_.pop_front();
    return message;
  }
  bool send(Bytes message) override {
    std::lock_guard lock(mutex_);
    if (capacity_ && sent_.size() >= *capacity_) return false;
    sent_.push_back(std::move(message));
    return true;
  }

  void push(Bytes envelope) {
    std::lock_guard lock(mutex_);
    inbox_.push_back(std::move(envelope));
  }
  // Refuses what comes after `count` messages in all, as a full queue.
  void limit(std::optional<size_t> count) {
    std::lock_guard lock(mutex_);
    capacity_ = count;
  }
  std::vector<Bytes> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  std::vector<std::chrono::milliseconds> waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<Bytes> inbox_;
  std::vector<Bytes> sent_;
  std::vector<std::chrono::milliseconds> waits_;
  std::optional<size_t> capacity_;
};

// What the control thread's poster did; the poster itself lives on that thread.
struct PostLog {
  std::mutex mutex;
  std::vector<control::Act> posted;
  std::atomic<bool> granted{true};
  std::atomic<int> asked{0};
  std::atomic<bool> gone{false};
  std::atomic<uint64_t> untyped{0};  // What the poster says it could not type.

  std::vector<control::Act> actions() {
    std::lock_guard lock(mutex);
    return posted;
  }
};

class RecordingPost final : public Post {
 public:
  explicit RecordingPost(std::shared_ptr<PostLog> log) : log_(std::move(log)) {}
  ~RecordingPost() override { log_->gone = true; }
  bool granted() override {
    ++log_->asked;
    return log_->granted;
  }
  void post(const control::Act& action) override {
    if (std::holds_alternative<control::act::Text>(action)) throw std::runtime_error("no keysym");
    std::lock_guard lock(log_->mutex);
    log_->posted.push_back(action);
  }
  uint64_t untyped() const override { return log_->untyped; }

 private:
  std::shared_ptr<PostLog> log_;
};

class ControlLoop : public ::testing::Test {
 protected:
  // Starts the thread and lets it reach its first wait.
  void start(files::Setup files = {}) {
    Start s;
    s.channel = channel_;
    s.keys = std::make_unique<stream::e2ee::ControlKeys>(fixed(10), fixed(20));
    s.areas = {{.x = 0, .y = 0, .width = 1000, .height = 800}};
    if (with_desk_) {
      s.poster = [log = log_] { return std::make_unique<RecordingPost>(log); };
      s.clipboard = clipboard_;
    }
    s.files = std::move(files);
    s.clock = &clock_;
    input_ = Input::start(std::move(s));
    settle();
  }

  // Until the thread sleeps again, its work for this moment done.
  void settle() { ASSERT_TRUE(clock_.wait_for_alarms(1).has_value()); }
  // One more wait goes by; the thread handles what was queued and sleeps again.
  void pass(core::Millis by = kTick) {
    clock_.advance(by);
    settle();
  }
  void wait_until_ended() {
    ASSERT_TRUE(test::eventually([&] { return input_->ended().has_value() && log_->gone; }));
  }

  void push(std::string_view message) { push(bytes_of(message)); }
  void push(const Bytes& message) { channel_->push(viewer_.seal(message).value()); }

  // What the computer sent since the last call, opened as the viewer opens it.
  std::vector<std::string> received() {
    std::vector<std::string> out;
    const auto sent = channel_->sent();
    for (; opened_ < sent.size(); ++opened_) {
      const Bytes plain = viewer_.open(sent[opened_]).value();
      out.emplace_back(plain.begin(), plain.end());
    }
    return out;
  }

  core::ManualClock clock_;
  std::shared_ptr<FakeChannel> channel_ = std::make_shared<FakeChannel>();
  std::shared_ptr<PostLog> log_ = std::make_shared<PostLog>();
  std::shared_ptr<platform::FakeClipboard> clipboard_ = std::make_shared<platform::FakeClipboard>();
  stream::e2ee::ControlKeys viewer_{fixed(20), fixed(10)};
  bool with_desk_ = true;  // False: no poster and no clipboard on this computer.
  size_t opened_ = 0;
  std::unique_ptr<Input> input_;
};

template <typename A>
std::vector<A> only(const std::vector<control::Act>& actions) {
  std::vector<A> out;
  for (const auto& a : actions) {
    if (const auto* x = std::get_if<A>(&a)) out.push_back(*x);
  }
  return out;
}

TEST_F(ControlLoop, ReadyRepeatsEveryTickUntilTheFirstMessageOpensThenStops) {
  start();
  EXPECT_THAT(received(), ElementsAre(kReady));
  pass(kTick - core::Millis(1));
  EXPECT_THAT(received(), IsEmpty());
  pass(core::Millis(1));
  pass();
  EXPECT_THAT(received(), ElementsAre(kReady, kReady));

  push(R"({"t":"move","d":0,"x":0.25,"y":0.5})");
  pass();
  EXPECT_THAT(received(), ElementsAre(kReady));
  pass();
  pass();
  EXPECT_THAT(received(), IsEmpty());
  EXPECT_EQ(only<control::act::Move>(log_->actions()).size(), 1u);
  EXPECT_FALSE(input_->ended().has_value());
}

TEST_F(ControlLoop, AFirstMessageThatDoesNotParseStillEndsTheRepetitionUnanswered) {
  start();
  push("not a message");
  pass();
  EXPECT_THAT(received(), ElementsAre(kReady, kReady));
  pass();
  pass();
  EXPECT_THAT(received(), IsEmpty());
  EXPECT_THAT(log_->actions(), IsEmpty());
}

TEST_F(ControlLoop, ViewOnlyDropsInputUntilTheGrantThenSaysSoOnceAndKeepsPosting) {
  log_->granted = false;
  start();
  EXPECT_THAT(received(), ElementsAre(kViewOnly));
  push(R"({"t":"move","d":0,"x":0.1,"y":0.1})");
  pass();
  EXPECT_THAT(received(), ElementsAre(kViewOnly));
  pass();
  EXPECT_THAT(received(), IsEmpty());  // A message has come: no more repeats while view only.

  log_->granted = true;
  push(R"({"t":"move","d":0,"x":0.5,"y":0.5})");
  pass();
  EXPECT_THAT(received(), ElementsAre(kReady));
  const int asked = log_->asked;

  // A grant taken back is not noticed: no new "ready", and input is still posted.
  log_->granted = false;
  push(R"({"t":"button","b":0,"down":true})");
  pass();
  pass();
  EXPECT_THAT(received(), IsEmpty());
  EXPECT_EQ(log_->asked, asked);

  const auto actions = log_->actions();
  ASSERT_EQ(actions.size(), 2u);
  const auto moves = only<control::act::Move>(actions);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].x, 500);
  EXPECT_EQ(moves[0].y, 400);
  EXPECT_EQ(only<control::act::Button>(actions).size(), 1u);
}

TEST_F(ControlLoop, WithoutAPosterOrAClipboardItStaysViewOnlyAndSharesNothing) {
  with_desk_ = false;
  clipboard_->copy("never read");
  start();
  push(R"({"t":"button","b":0,"down":true})");
  push(R"({"t":"clip","s":"nowhere to put it"})");
  pass();
  pass();
  EXPECT_THAT(received(), ElementsAre(kViewOnly, kViewOnly));
  EXPECT_EQ(clipboard_->text(), "never read");
  input_.reset();
}

TEST_F(ControlLoop, AReplayedEnvelopeEndsItRefusedAfterAHeldButtonIsReleased) {
  start();
  const Bytes envelope = viewer_.seal(bytes_of(R"({"t":"button","b":2,"down":true})")).value();
  channel_->push(envelope);
  channel_->push(envelope);
  push(R"({"t":"key","code":"KeyA","down":true})");  // Never read.
  clock_.advance(kTick);
  wait_until_ended();

  EXPECT_EQ(input_->ended(), Ended::Refused);
  const auto buttons = only<control::act::Button>(log_->actions());
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_TRUE(buttons[0].down);
  EXPECT_FALSE(buttons[1].down);
  EXPECT_EQ(buttons[1].button, 2);
  EXPECT_THAT(only<control::act::Key>(log_->actions()), IsEmpty());
  EXPECT_THAT(received(), ElementsAre(kReady, kReady));  // Nothing answers the refused envelope.
}

TEST_F(ControlLoop, AThreadThatFailsReportsItAndStillLetsGoOfWhatItHeld) {
  core::Shared<std::vector<std::string>> panics;
  core::set_panic_hook(
      [panics](const core::Panic& p) { panics.update([&](auto& v) { v.push_back(p.message); }); });
  start();
  push(R"({"t":"button","b":0,"down":true})");
  push(R"({"t":"text","s":"x"})");  // This poster fails on text.
  clock_.advance(kTick);
  ASSERT_TRUE(test::eventually([&] { return log_->gone.load(); }));
  core::set_panic_hook(nullptr);

  EXPECT_THAT(panics.get(), ElementsAre("no keysym"));
  EXPECT_FALSE(input_->ended().has_value());
  const auto buttons = only<control::act::Button>(log_->actions());
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_FALSE(buttons[1].down);
}

TEST_F(ControlLoop, TheStopFlagEndsItWithinTheWaitInHandWithNothingHeldOrHalfSaved) {
  test::TempDir downloads;
  files::Setup setup;
  setup.folder = downloads.path();
  setup.record = [](files::Direction, const std::string&, uint64_t,
                    files::RecordSlot::Sender answer) { answer.send(true); };
  start(std::move(setup));
  push(R"({"t":"file","name":"report.pdf","size":1000})");
  push(Bytes(101, 0));
  push(R"({"t":"key","code":"ShiftLeft","down":true})");
  pass();
  EXPECT_THAT(received(), ElementsAre(kReady, kReady, R"({"t":"go"})"));
  ASSERT_FALSE(std::filesystem::is_empty(downloads.path()));
  EXPECT_FALSE(input_->ended().has_value());

  // The clock does not move: the thread must not wait for its alarm once asked to stop.
  input_.reset();
  EXPECT_TRUE(log_->gone);
  EXPECT_TRUE(std::filesystem::is_empty(downloads.path()));
  const auto keys = only<control::act::Key>(log_->actions());
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_FALSE(keys[1].down);
}

TEST_F(ControlLoop, WhatThePosterCouldNotTypeIsCountedUpToTheStop) {
  start();
  log_->untyped = 2;
  push(R"({"t":"move","d":0,"x":0.5,"y":0.5})");
  pass();
  EXPECT_EQ(input_->untyped(), 2u);
  log_->untyped = 3;
  push(R"({"t":"button","b":0,"down":true})");
  pass();
  input_->stop();
  EXPECT_TRUE(log_->gone);
  EXPECT_EQ(input_->untyped(), 3u);
}

TEST_F(ControlLoop, TheStopFlagBeforeAnyMessagePostsNothing) {
  start();
  input_.reset();
  EXPECT_TRUE(log_->gone);
  EXPECT_THAT(log_->actions(), IsEmpty());
  EXPECT_THAT(channel_->waits(), ElementsAre(core::Millis(500)));
}

TEST_F(ControlLoop, ByeEndsItAndDeletesAPartlyReceivedFile) {
  test::TempDir downloads;
  std::vector<std::string> records;
  files::Setup setup;
  setup.folder = downloads.path();
  setup.record = [&records](files::Direction direction, const std::string& name, uint64_t size,
                            files::RecordSlot::Sender answer) {
    records.push_back(std::string(direction == files::Direction::ToComputer ? "in " : "out ") +
                      name + " " + std::to_string(size));
    answer.send(true);
  };
  start(std::move(setup));
  push(R"({"t":"file","name":"../notes.txt","size":5000})");
  push(Bytes{0, 'a', 'b', 'c'});
  push(R"({"t":"bye"})");
  clock_.advance(kTick);
  wait_until_ended();

  EXPECT_EQ(input_->ended(), Ended::Bye);
  EXPECT_THAT(records, ElementsAre("in notes.txt 5000"));
  EXPECT_THAT(received(), ElementsAre(kReady, kReady, R"({"t":"go"})"));
  EXPECT_TRUE(std::filesystem::is_empty(downloads.path()));
}

TEST_F(ControlLoop, ClipboardTextCrossesBothWaysWithinTheLimitAndNeverFromBeforeTheSession) {
  clipboard_->copy("copied before the session");
  log_->granted = false;  // Sharing does not depend on posting.
  start();
  push(R"({"t":"clip","s":"from the viewer"})");
  pass();
  EXPECT_EQ(clipboard_->text(), "from the viewer");
  clipboard_->settle();
  pass();
  EXPECT_THAT(received(), ElementsAre(kViewOnly, kViewOnly));  // No "clip" went back.

  clipboard_->copy(std::string(wire::kMaxClipBytes + 1, 'x'));
  pass();
  EXPECT_THAT(received(), IsEmpty());
  pass();
  EXPECT_THAT(received(), IsEmpty());  // Consumed, not offered again.

  const std::string longest(wire::kMaxClipBytes, 'y');
  clipboard_->copy(longest);
  clipboard_->copy("only the later copy");
  clipboard_->copy(longest);
  pass();
  EXPECT_THAT(received(), ElementsAre(R"({"t":"clip","s":")" + longest + R"("})"));
}

TEST_F(ControlLoop, APickedFileIsAnnouncedThenSentAndDataTheQueueRefusesComesBackInTwoMs) {
  test::TempDir dir;
  std::string content(40'000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  test::put_file(dir / "pic.png", content);
  files::Setup setup;
  setup.record = [](files::Direction, const std::string&, uint64_t,
                    files::RecordSlot::Sender answer) { answer.send(true); };
  setup.pick = [path = dir / "pic.png"](files::PathSlot::Sender sender) { sender.send(path); };
  start(std::move(setup));

  channel_->limit(3);  // Two "ready" and the announcement.
  push(R"({"t":"pick"})");
  pass();
  EXPECT_THAT(received(),
              ElementsAre(kReady, kReady, R"({"t":"file","name":"pic.png","size":40000})"));
  EXPECT_EQ(channel_->waits().back(), core::Millis(2));

  channel_->limit(std::nullopt);
  pass(core::Millis(2));
  std::string got;
  for (const auto& m : received()) {
    ASSERT_FALSE(m.empty());
    ASSERT_EQ(m[0], '\0');
    got += m.substr(1);
  }
  EXPECT_EQ(got, content);
  EXPECT_EQ(channel_->waits().back(), core::Millis(500));
}

}  // namespace
}  // namespace vemlar::remote::session
