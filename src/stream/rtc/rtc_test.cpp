#include "stream/rtc/rtc.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "stream/rtc/scripted_viewer.h"

namespace vemlar::stream::rtc {
namespace {

using namespace std::chrono_literals;
using scripted::Viewer;

// A transport whose far end is the scripted viewer, run on the RTC thread itself.
struct Far {
  std::mutex mutex;
  Viewer viewer;
  std::string fingerprint;
  int recv_calls = 0;
  bool fail_permit = false;
  std::vector<std::vector<Address>> permits;
};

class FakeNet final : public Net {
 public:
  explicit FakeNet(std::shared_ptr<Far> far) : far_(std::move(far)) {}
  Address local() const override { return *Address::parse("127.0.0.1:40000"); }
  RtcResult<void> send(const Address& to, std::span<const uint8_t> bytes) override {
    std::lock_guard lock(far_->mutex);
    far_->viewer.handle(Transmit{to, {bytes.begin(), bytes.end()}}, far_->fingerprint);
    return {};
  }
  RtcResult<void> recv(std::chrono::milliseconds wait, std::vector<Datagram>& out) override {
    {
      std::lock_guard lock(far_->mutex);
      ++far_->recv_calls;
      far_->viewer.settle();
      if (!far_->viewer.out.empty()) {
        out.push_back(Datagram{far_->viewer.address, far_->viewer.out.front()});
        far_->viewer.out.erase(far_->viewer.out.begin());
        return {};
      }
    }
    std::this_thread::sleep_for(std::max(wait, 1ms));
    return {};
  }
  RtcResult<void> permit(std::span<const Address> peers) override {
    std::lock_guard lock(far_->mutex);
    far_->permits.emplace_back(peers.begin(), peers.end());
    if (far_->fail_permit) return tl::unexpected(err("the TURN server refused the permission"));
    return {};
  }

 private:
  std::shared_ptr<Far> far_;
};

struct Live {
  std::shared_ptr<Far> far = std::make_shared<Far>();
  std::unique_ptr<Publisher> publisher;
  std::vector<PubEvent> events;
  uint32_t first_ssrc = 0;

  explicit Live(bool answer_checks = true, uint16_t d1_port = 9, bool relayed = false) {
    far->viewer.answer_checks = answer_checks;
    sdp::Candidate candidate;
    candidate.address = *Address::parse("127.0.0.1:40000");
    auto offer = make_offer(std::make_unique<FakeNet>(far), candidate, {"d0", "d1"}, relayed);
    EXPECT_TRUE(offer);
    far->fingerprint = fingerprint_of(offer->sdp());
    auto at = offer->sdp().find("a=ssrc:") + 7;
    first_ssrc = static_cast<uint32_t>(std::stoul(offer->sdp().substr(at, 10)));
    auto accepted = Offer::accept(std::move(*offer), far->viewer.answer("active", d1_port));
    EXPECT_TRUE(accepted) << accepted.error().text;
    publisher = std::move(*accepted);
  }
  static std::string fingerprint_of(const std::string& sdp) {
    auto at = sdp.find("a=fingerprint:sha-256 ") + 22;
    return sdp.substr(at, 95);
  }
  template <typename E>
  bool saw() const {
    for (const auto& e : events)
      if (std::holds_alternative<E>(e)) return true;
    return false;
  }
  // Reads events until `done` says so; the thread's end is an end too.
  template <typename F>
  void until(F done) {
    for (int i = 0; i < 20'000 && !done(); ++i) {
      for (auto& e : publisher->drain_events()) events.push_back(std::move(e));
      if (done()) return;
      std::this_thread::sleep_for(1ms);
    }
  }
  std::string stopped() const {
    for (const auto& e : events)
      if (auto* s = std::get_if<event::Stopped>(&e)) return s->reason;
    return {};
  }
  template <typename F>
  auto with_viewer(F f) {
    std::lock_guard lock(far->mutex);
    return f(far->viewer);
  }
};

std::vector<uint8_t> frame() { return {0, 0, 0, 1, 0x65, 1, 2, 3}; }

TEST(RtcThread, AStopBeforeTheLoopDisconnectsAndRunsNothing) {
  auto far = std::make_shared<Far>();
  sdp::Candidate candidate;
  candidate.address = *Address::parse("127.0.0.1:40000");
  PeerConfig config;
  config.track_ids = {"d0", "d1"};
  config.candidate = candidate;
  auto peer = Peer::make(std::move(config), std::chrono::steady_clock::now());
  ASSERT_TRUE(peer);
  ASSERT_TRUE((*peer)->accept_answer(far->viewer.answer(), std::chrono::steady_clock::now()));
  RunParts parts;
  parts.peer = std::move(*peer);
  parts.net = std::make_unique<FakeNet>(far);
  auto [publisher, link] = Publisher::make(2);
  parts.publisher = link;
  parts.control = Control::make().second;
  parts.stop = std::make_shared<std::atomic<bool>>(true);
  EXPECT_TRUE(run(parts));
  EXPECT_FALSE(parts.peer->alive());
  EXPECT_EQ(far->recv_calls, 0);
}

TEST(RtcThread, DiscardsFramesBeforeTheConnectionAndSendsThemAfter) {
  Live live(false);
  ASSERT_TRUE(live.publisher->try_send(0, frame()));
  // Taken and thrown away: the queue takes two more at once when it has been emptied.
  live.until([&] { return live.publisher->try_send(0, frame()); });
  live.until([&] { return live.publisher->try_send(0, frame()); });
  live.with_viewer([](Viewer& v) { v.answer_checks = true; });
  live.until([&] { return live.saw<event::Connected>(); });
  ASSERT_TRUE(live.saw<event::Connected>());
  EXPECT_EQ(live.with_viewer([](Viewer& v) { return v.rtp_sealed.size(); }), 0u);
  ASSERT_TRUE(live.publisher->try_send(1, frame()));
  live.until([&] { return live.with_viewer([](Viewer& v) { return !v.rtp.empty(); }); });
  EXPECT_EQ(live.with_viewer([](Viewer& v) { return v.rtp.size(); }), 1u);
  EXPECT_FALSE(live.publisher->thread_gone());
}

TEST(RtcThread, ATrackWithoutAWriterEndsTheThreadAsLostEvenWithAFullEventQueue) {
  Live live(true, 0);
  live.until([&] { return live.saw<event::Connected>(); });
  ASSERT_TRUE(live.saw<event::Connected>());
  // Fill the event queue with key frame requests the video never reads.
  live.with_viewer([&](Viewer& v) {
    for (int i = 0; i < 70; ++i) v.send_rtcp(rtcp::pli(1, live.first_ssrc));
  });
  // Each datagram takes a pass of its own; the frame goes once they are all in.
  for (int i = 0; i < 20'000 && live.with_viewer([](Viewer& v) { return !v.out.empty(); }); ++i)
    std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(live.publisher->try_send(1, frame()));
  for (int i = 0; i < 20'000 && !live.publisher->thread_gone(); ++i)
    std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(live.publisher->thread_gone());
  size_t before = live.events.size();
  for (auto& e : live.publisher->drain_events()) live.events.push_back(std::move(e));
  EXPECT_EQ(live.events.size() - before, kEventDepth);
  for (size_t i = before; i < live.events.size(); ++i) {
    auto* key = std::get_if<event::Keyframe>(&live.events[i]);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->screen, 0u);  // the track of the source the viewer named
  }
  EXPECT_TRUE(live.stopped().empty());  // no room for it, yet the video knows
}

TEST(RtcThread, RenegotiatesOpensTheChannelAndCarriesMessagesBothWays) {
  Live live;
  live.until([&] { return live.saw<event::Connected>(); });
  Control control = live.publisher->control();
  EXPECT_TRUE(control.send({'e', 'a', 'r', 'l', 'y'}));  // before the channel: dropped
  std::string offer;
  live.with_viewer([&](Viewer& v) {
    v.sctp = Sctp::make(5000, 5000, 262'144);
    offer = v.data_channel_offer();
  });
  auto answer = control.renegotiate(offer, 60s);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_NE(answer->find("m=application"), std::string::npos);
  ASSERT_TRUE(control.open_channel(1, "control"));
  live.until([&] { return live.saw<event::ChannelOpen>(); });
  ASSERT_TRUE(live.saw<event::ChannelOpen>());
  ASSERT_TRUE(control.send({'u', 'p'}));
  live.with_viewer([](Viewer& v) {
    (void)v.sctp->send(3, kPpidBinary, std::vector<uint8_t>{'n', 'o'});  // another channel
    (void)v.sctp->send(1, kPpidBinary, std::vector<uint8_t>{'d', 'n'});
  });
  auto message = control.next_message(60s);
  ASSERT_TRUE(message);
  EXPECT_EQ(*message, (std::vector<uint8_t>{'d', 'n'}));
  live.until([&] { return live.with_viewer([](Viewer& v) { return !v.messages.empty(); }); });
  live.with_viewer([](Viewer& v) {
    ASSERT_EQ(v.messages.size(), 1u);
    EXPECT_EQ(v.messages[0].data, (std::vector<uint8_t>{'u', 'p'}));
  });
  EXPECT_FALSE(control.next_message(20ms));  // the other channel's message never comes

  // A viewer's offer that is not SDP gets an error and the connection goes on.
  auto bad = control.renegotiate("hello", 60s);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "not SDP");
  EXPECT_FALSE(live.publisher->thread_gone());
}

// Connects, then opens the channel "control" with the viewer.
void open_control_channel(Live& live, Control& control) {
  live.until([&] { return live.saw<event::Connected>(); });
  std::string offer;
  live.with_viewer([&](Viewer& v) {
    v.sctp = Sctp::make(5000, 5000, 262'144);
    offer = v.data_channel_offer();
  });
  ASSERT_TRUE(control.renegotiate(offer, 60s));
  ASSERT_TRUE(control.open_channel(1, "control"));
  live.until([&] { return live.saw<event::ChannelOpen>(); });
}

// Messages queued faster than the viewer takes them wait for room in order; none is lost, since a
// lost piece of a file would stall its transfer. The full command queue holds the sender back.
TEST(RtcThread, MessagesWaitForRoomOnTheChannelInsteadOfBeingDropped) {
  Live live;
  Control control = live.publisher->control();
  ASSERT_NO_FATAL_FAILURE(open_control_channel(live, control));

  static constexpr int kCount = 400;  // 6.5 MB, more than the channel buffers
  static constexpr size_t kSize = 1 + 16'384 + 24;
  for (int i = 0; i < kCount; ++i) {
    std::vector<uint8_t> message(kSize, static_cast<uint8_t>(i));
    message[0] = static_cast<uint8_t>(i >> 8);
    while (!control.send(message)) std::this_thread::sleep_for(1ms);
  }
  live.until(
      [&] { return live.with_viewer([](Viewer& v) { return v.messages.size() >= kCount; }); });
  live.with_viewer([](Viewer& v) {
    ASSERT_EQ(v.messages.size(), static_cast<size_t>(kCount));
    for (int i = 0; i < kCount; ++i) {
      ASSERT_EQ(v.messages[i].data.size(), kSize);
      EXPECT_EQ(v.messages[i].data[0], static_cast<uint8_t>(i >> 8)) << i;
      EXPECT_EQ(v.messages[i].data[1], static_cast<uint8_t>(i)) << i;
    }
  });
}

// A viewer's messages that find the message queue full wait in order for the control thread: a
// dropped key or button release would stay held on this computer. One that outruns the control
// thread by megabytes loses the connection, whose end lets go of everything.
TEST(RtcThread, AViewersMessagesWaitForTheControlThreadAndAFloodEndsTheConnection) {
  Live live;
  Control control = live.publisher->control();
  ASSERT_NO_FATAL_FAILURE(open_control_channel(live, control));

  static constexpr int kCount = 4 * static_cast<int>(kMessageDepth);
  for (int i = 0; i < kCount; ++i) {
    live.with_viewer([i](Viewer& v) {
      (void)v.sctp->send(
          1, kPpidBinary,
          std::vector<uint8_t>{static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)});
    });
  }
  for (int i = 0; i < kCount; ++i) {
    auto message = control.next_message(60s);
    ASSERT_TRUE(message) << i;
    EXPECT_EQ(*message,
              (std::vector<uint8_t>{static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)}));
  }
  EXPECT_FALSE(live.publisher->thread_gone());

  // Nobody reads now: past the backlog the connection is lost.
  const std::vector<uint8_t> piece(16'384, 7);
  const size_t pieces = kMessageDepth + kMessageBacklogBytes / piece.size() + 8;
  size_t sent = 0;
  live.until([&] {
    while (sent < pieces &&
           live.with_viewer([&](Viewer& v) { return v.sctp->send(1, kPpidBinary, piece); })) {
      ++sent;
    }
    return !live.stopped().empty();
  });
  EXPECT_EQ(live.stopped(), "lost");
}

TEST(RtcThread, AFailedPermissionEndsTheThreadAndTheCallerHearsAtOnce) {
  Live live(true, 9, true);
  EXPECT_EQ(live.far->permits.size(), 1u);  // the answer's candidates, before the thread
  EXPECT_EQ(live.far->permits[0].size(), 1u);
  live.until([&] { return live.saw<event::Connected>(); });
  live.with_viewer([&](Viewer&) { live.far->fail_permit = true; });
  std::string offer = live.with_viewer([](Viewer& v) { return v.data_channel_offer(); });
  Control control = live.publisher->control();
  auto answer = control.renegotiate(offer, 600s);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, "no answer in time");
  live.until([&] { return live.publisher->thread_gone() && !live.stopped().empty(); });
  EXPECT_EQ(live.stopped(), "lost");
  // What a gone thread's handles do.
  EXPECT_FALSE(control.send({1}));
  EXPECT_FALSE(control.open_channel(1, "control"));
  EXPECT_FALSE(control.next_message(600s));
  EXPECT_EQ(control.renegotiate(offer, 600s).error().text, "the connection is busy");
}

TEST(RtcThread, DroppingThePublisherStopsTheThreadAndClosesDtls) {
  auto live = std::make_unique<Live>();
  live->until([&] { return live->saw<event::Connected>(); });
  auto far = live->far;
  live.reset();
  std::lock_guard lock(far->mutex);
  EXPECT_EQ(far->viewer.dtls->state(), Dtls::State::Closed);
}

TEST(Control, IsBusyWithSixtyFourCommandsWaiting) {
  auto [control, link] = Control::make();
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(control.send({1}));
  EXPECT_FALSE(control.send({1}));
  EXPECT_EQ(control.renegotiate("v=0", 600s).error().text, "the connection is busy");
  EXPECT_EQ(Control{}.renegotiate("v=0", 1ms).error().text, "the connection is busy");
}

TEST(Offer, NoTracksBeforeAnySocket) {
  auto made = offer(nullptr, {});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().text, "no tracks");
}

TEST(Offer, AnAnswerThatIsNotSdpStartsNoThread) {
  auto far = std::make_shared<Far>();
  sdp::Candidate candidate;
  candidate.address = *Address::parse("127.0.0.1:40000");
  auto made = make_offer(std::make_unique<FakeNet>(far), candidate, {"d0", "d1"}, true);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->mids(), (std::vector<std::string>{"d0", "d1"}));
  auto accepted = Offer::accept(std::move(*made), "nope");
  ASSERT_FALSE(accepted);
  EXPECT_EQ(accepted.error().text, "not SDP");
  EXPECT_EQ(far->recv_calls, 0);
  EXPECT_TRUE(far->permits.empty());
}

}  // namespace
}  // namespace vemlar::stream::rtc
