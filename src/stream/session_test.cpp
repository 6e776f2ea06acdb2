#include "stream/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>

#include "core/manual_clock.h"
#include "platform/fake/fake_screen_streams.h"

namespace vemlar::stream::session {
namespace {

using std::chrono::milliseconds;

TEST(VideoSize, FitsTheDisplayIn1280By720InSteps0f16) {
  struct Case {
    double w, h;
    VideoSize want;
  };
  const std::vector<Case> cases = {
      {2560, 1600, {1152, 720}}, {1920, 1080, {1280, 720}}, {1366, 768, {1280, 704}},
      {1280, 1024, {896, 720}},  {1024, 768, {960, 720}},   {800, 600, {800, 592}},
      {20, 10, {16, 16}},        {0, 0, {1280, 720}},       {0, 900, {1280, 720}},
  };
  for (const Case& c : cases) EXPECT_EQ(video_size(c.w, c.h).value(), c.want) << c.w << "x" << c.h;
}

TEST(Bitrate, StartsAsAShareAndFollowsEstimatesWithinBounds) {
  EXPECT_EQ(starting_bitrate(1), 1'500'000u);
  EXPECT_EQ(starting_bitrate(2), 750'000u);
  EXPECT_EQ(starting_bitrate(5), 300'000u);
  EXPECT_EQ(starting_bitrate(9), 300'000u);
  EXPECT_EQ(screen_bitrate(10'000'000, 2), 4'000'000u);
  EXPECT_EQ(screen_bitrate(500'000, 2), 300'000u);
  EXPECT_EQ(screen_bitrate(1'000'000, 2), 500'000u);
  EXPECT_EQ(screen_bitrate(1'000'000, 0), 1'000'000u);
}

// Gives every frame back as one access unit: SPS, PPS, IDR when a key frame is forced, else a
// non-IDR slice; both carry the frame's first pixel, so a test can tell frames apart.
struct FakeEncoder final : encode::Encoder {
  struct Call {
    bool forced;
    uint32_t first_pixel;
    bool striped;  // whether neighbouring pixels still differ, as in the test's striped frames
  };
  std::vector<Call>* calls;
  std::vector<uint32_t>* bitrates;
  bool fail = false;

  core::Result<std::vector<encode::EncodedFrame>, encode::EncoderError> encode(
      const mask::FrameView& frame, bool force) override {
    if (fail) return core::fail(encode::EncoderError{"encode", 1});
    uint32_t first = 0;
    std::memcpy(&first, frame.pixels, 4);
    const bool striped = frame.width > 1 && std::memcmp(frame.pixels, frame.pixels + 4, 3) != 0;
    calls->push_back({force, first, striped});
    std::vector<uint8_t> bytes;
    if (force)
      bytes = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x65};
    else
      bytes = {0, 0, 0, 1, 0x41};
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(first >> (8 * i)));
    bytes.insert(bytes.end(), {9, 9, 9, 9});
    return std::vector<encode::EncodedFrame>{{bytes, force}};
  }
  void set_bitrate(uint32_t b) override { bitrates->push_back(b); }
};

class Session : public ::testing::Test {
 protected:
  static constexpr platform::Rect kLeft{{0, 0}, {1920, 1080}};
  static constexpr platform::Rect kRight{{1920, 0}, {1280, 1024}};

  void SetUp() override { streams.screens = {kLeft, kRight}; }

  void start(std::vector<uint32_t> ids = {0, 1}, std::optional<record::Recorder> recorder = {},
             uint64_t counter = 0) {
    session.reset();
    encoders.clear();
    calls.clear();
    bitrates.clear();
    sizes.clear();
    starting.clear();
    auto [publisher, made_link] = rtc::Publisher::make(ids.size());
    link = std::move(made_link);
    e2ee::Derived keys;
    keys.key.fill(7);
    auto made = VideoSession::start(
        ids, std::move(publisher), e2ee::Sealer(keys, counter), std::move(recorder),
        Devices{streams,
                [this](uint32_t w, uint32_t h, uint32_t fps, uint32_t bitrate)
                    -> core::Result<std::unique_ptr<encode::Encoder>, encode::EncoderError> {
                  if (encoder_error) return core::fail(*encoder_error);
                  sizes.push_back({w, h});
                  EXPECT_EQ(fps, 30u);
                  starting.push_back(bitrate);
                  auto e = std::make_unique<FakeEncoder>();
                  e->calls = &calls[encoders.size()];
                  e->bitrates = &bitrates[encoders.size()];
                  encoders.push_back(e.get());
                  return std::unique_ptr<encode::Encoder>(std::move(e));
                },
                clock});
    ASSERT_TRUE(made.has_value()) << made.error();
    session = std::move(*made);
  }

  static std::vector<capture::FramePlan> clear(size_t n = 2) {
    return std::vector<capture::FramePlan>(n, capture::FramePlan{capture::FramePlan::Clear{}});
  }
  static std::vector<capture::FramePlan> whole(size_t n = 2) {
    return std::vector<capture::FramePlan>(n,
                                           capture::FramePlan{capture::FramePlan::Whole{"rule"}});
  }

  void deliver(uint32_t display, uint32_t bgra) {
    ASSERT_TRUE(streams.deliver(display, streams.frame(display, bgra)));
  }
  // A frame whose columns alternate between two colours.
  void deliver_striped(uint32_t display) {
    auto f = streams.frame(display, 0xFF000000);
    for (size_t i = 0; i < f->pixels.size(); i += 8) std::fill_n(&f->pixels[i], 3, uint8_t{255});
    ASSERT_TRUE(streams.deliver(display, f));
  }
  void event(rtc::PubEvent e) { ASSERT_TRUE(link.events->try_push(e)); }
  size_t queued(size_t track) {
    size_t n = 0;
    while (link.frames[track]->try_pop()) ++n;
    return n;
  }

  core::ManualClock clock;
  platform::FakeScreenStreams streams;
  rtc::PublisherLink link;
  std::optional<encode::EncoderError> encoder_error;
  std::vector<std::pair<uint32_t, uint32_t>> sizes;
  std::vector<uint32_t> starting;
  std::vector<FakeEncoder*> encoders;
  std::map<size_t, std::vector<FakeEncoder::Call>> calls;
  std::map<size_t, std::vector<uint32_t>> bitrates;
  std::unique_ptr<VideoSession> session;
};

TEST_F(Session, StartsEachDisplayAtItsSizeAndShareAndGivesItsShape) {
  start();
  EXPECT_EQ(sizes, (std::vector<std::pair<uint32_t, uint32_t>>{{1280, 720}, {896, 720}}));
  EXPECT_EQ(starting, (std::vector<uint32_t>{750'000, 750'000}));
  const auto shapes = session->shapes();
  ASSERT_EQ(shapes.size(), 2u);
  EXPECT_EQ(shapes[1].bounds, (screen::Rect{1920, 0, 1280, 1024}));
  EXPECT_EQ(shapes[1].width, 896u);
  session.reset();
  EXPECT_FALSE(streams.streaming(0));  // dropping the session stops every capture
  EXPECT_FALSE(streams.streaming(1));
}

TEST_F(Session, StartFailsWithTheTextOfWhatFailed) {
  auto attempt = [&](std::vector<uint32_t> ids) {
    auto [publisher, unused] = rtc::Publisher::make(ids.size());
    return VideoSession::start(
        ids, std::move(publisher), e2ee::Sealer(e2ee::Derived{}), {},
        Devices{streams,
                [&](uint32_t, uint32_t, uint32_t, uint32_t)
                    -> core::Result<std::unique_ptr<encode::Encoder>, encode::EncoderError> {
                  if (encoder_error) return core::fail(*encoder_error);
                  auto e = std::make_unique<FakeEncoder>();
                  e->calls = &calls[0];
                  e->bitrates = &bitrates[0];
                  return std::unique_ptr<encode::Encoder>(std::move(e));
                },
                clock});
  };
  EXPECT_EQ(attempt({}).error(), "no display");
  EXPECT_EQ(attempt({0, 7}).error(), "display not found");
  EXPECT_FALSE(streams.streaming(0));  // the screens made so far are stopped again
  streams.start_error = "start: timed out";
  EXPECT_EQ(attempt({0}).error(), "start: timed out");
  encoder_error = encode::EncoderError{"create", -3};
  EXPECT_EQ(attempt({0}).error(), "encoder: create -3");
}

TEST_F(Session, EncodesOnlyWhileActiveAndBeginsWithAKeyFrame) {
  start();
  deliver(0, 0xFF000001);
  EXPECT_TRUE(calls[0].empty());  // before the first tick nothing is shown
  ASSERT_TRUE(session->tick(clear(), true));
  deliver(0, 0xFF000002);
  deliver(0, 0xFF000003);
  ASSERT_EQ(calls[0].size(), 2u);
  EXPECT_TRUE(calls[0][0].forced);
  EXPECT_FALSE(calls[0][1].forced);
  EXPECT_EQ(queued(0), 2u);
  EXPECT_EQ(session->shared()->counts().sent, 2u);

  ASSERT_TRUE(session->tick(clear(), false));
  deliver(0, 0xFF000004);
  EXPECT_EQ(calls[0].size(), 2u);
}

TEST_F(Session, AFullTrackQueueCountsDroppedAndAFailedSealCountsNothing) {
  start();
  ASSERT_TRUE(session->tick(clear(), true));
  for (uint32_t i = 0; i < 3; ++i) deliver(1, 0xFF000000 + i);
  EXPECT_EQ(session->shared()->counts().sent, 2u);
  EXPECT_EQ(session->shared()->counts().dropped, 1u);

  session.reset();
  start({0, 1}, {}, std::numeric_limits<uint64_t>::max());
  ASSERT_TRUE(session->tick(clear(), true));
  deliver(0, 0xFF000000);
  EXPECT_EQ(calls[0].size(), 1u);
  EXPECT_EQ(session->shared()->counts(), shared::Counts{});
}

TEST_F(Session, BitrateEstimatesSetEveryEncoderAndAreCounted) {
  start();
  event(rtc::event::Bitrate{900'000});
  event(rtc::event::Bitrate{700'000});
  ASSERT_TRUE(session->tick(clear(), true));
  event(rtc::event::Bitrate{10'000'000});
  event(rtc::event::Bitrate{800'000});
  ASSERT_TRUE(session->tick(clear(), true));
  ASSERT_TRUE(session->tick(clear(), true));              // no estimate: no change
  const std::vector<uint32_t> want = {350'000, 400'000};  // one per tick, the later estimate wins
  EXPECT_EQ(bitrates[0], want);
  EXPECT_EQ(bitrates[1], want);
  const auto counts = session->shared()->counts();
  EXPECT_EQ(counts.bitrate_min, 700'000u);
  EXPECT_EQ(counts.bitrate_max, 10'000'000u);
  EXPECT_EQ(counts.bitrate_last, 800'000u);
}

TEST_F(Session, KeyFrameRequestsReachTheirScreenOnly) {
  start();
  ASSERT_TRUE(session->tick(clear(), true));
  deliver(0, 1);
  deliver(1, 1);
  event(rtc::event::Keyframe{5});
  event(rtc::event::ChannelOpen{});
  ASSERT_TRUE(session->tick(clear(), true));
  deliver(0, 2);
  deliver(1, 2);
  EXPECT_FALSE(calls[0][1].forced);
  EXPECT_FALSE(calls[1][1].forced);
  event(rtc::event::Keyframe{1});
  ASSERT_TRUE(session->tick(clear(), true));
  deliver(0, 3);
  deliver(1, 3);
  EXPECT_FALSE(calls[0][2].forced);
  EXPECT_TRUE(calls[1][2].forced);
}

TEST_F(Session, AMissingPlanObscuresTheWholeFrame) {
  start();
  ASSERT_TRUE(session->tick(clear(1), true));
  deliver_striped(0);
  deliver_striped(1);
  EXPECT_TRUE(calls[0].back().striped);
  EXPECT_FALSE(calls[1].back().striped);  // "no plan": whole frame
}

TEST_F(Session, AWholeFramePlanEncodesTheNewestFrameAboutEvery200Ms) {
  start();
  ASSERT_TRUE(session->tick(whole(), true));
  std::vector<uint32_t> sent;
  for (uint32_t i = 0; i < 31; ++i) {
    deliver(0, 0xFF000000 + i);
    if (calls[0].size() > sent.size()) sent.push_back(i);
    clock.advance(milliseconds(33));
  }
  // Frames at 0, 231, 462, 693, 924 ms: the one just delivered each time.
  EXPECT_EQ(sent, (std::vector<uint32_t>{0, 7, 14, 21, 28}));
  // A pending frame waits for the tick: the newest of those after the last encode.
  clock.advance(milliseconds(200));
  ASSERT_TRUE(session->tick(whole(), true));
  ASSERT_EQ(calls[0].size(), 6u);
  // Obscured pixels of a uniform frame keep their colour: the first pixel names the frame.
  EXPECT_EQ(calls[0].back().first_pixel & 0xFF, 30u);
}

TEST_F(Session, AStillScreenIsSentAgainAsAKeyFrameAfterTenSeconds) {
  start();
  ASSERT_TRUE(session->tick(clear(), true));
  deliver(0, 5);
  ASSERT_EQ(calls[0].size(), 1u);
  clock.advance(milliseconds(9'999));
  ASSERT_TRUE(session->tick(clear(), true));
  EXPECT_EQ(calls[0].size(), 1u);
  clock.advance(milliseconds(1));
  ASSERT_TRUE(session->tick(clear(), true));
  ASSERT_EQ(calls[0].size(), 2u);
  EXPECT_TRUE(calls[0][1].forced);
  EXPECT_EQ(calls[0][1].first_pixel, 5u);
  EXPECT_TRUE(calls[1].empty());  // a screen that never delivered has nothing to send again
}

TEST_F(Session, ConnectedMakesEveryScreenSendAKeyFrameInThatTick) {
  start();
  ASSERT_TRUE(session->tick(whole(), true));
  deliver(0, 1);  // key frame, then screen 0 has a last frame
  deliver(1, 1);
  deliver(1, 2);  // under 200 ms with a whole plan: pending
  ASSERT_EQ(calls[0].size(), 1u);
  ASSERT_EQ(calls[1].size(), 1u);
  event(rtc::event::Connected{});
  ASSERT_TRUE(session->tick(whole(), true));
  ASSERT_EQ(calls[0].size(), 2u);
  EXPECT_TRUE(calls[0][1].forced);
  EXPECT_EQ(calls[0][1].first_pixel, 1u);  // the last frame again
  ASSERT_EQ(calls[1].size(), 2u);
  EXPECT_TRUE(calls[1][1].forced);
  EXPECT_EQ(calls[1][1].first_pixel, 2u);  // the pending one
}

TEST_F(Session, AFrameThatMustBeMaskedButCannotBeReadIsNotSent) {
  start();
  ASSERT_TRUE(session->tick(whole(), true));
  auto unreadable = std::make_shared<platform::StreamFrame>();
  unreadable->width = 1280;
  unreadable->height = 720;
  unreadable->bytes_per_row = 1280 * 4;
  ASSERT_TRUE(streams.deliver(0, unreadable));
  EXPECT_TRUE(calls[0].empty());
  EXPECT_EQ(queued(0), 0u);
}

TEST_F(Session, TickIsFalseOnceTheRtcThreadStoppedOrIsGone) {
  start();
  event(rtc::event::Stopped{});
  EXPECT_FALSE(session->tick(clear(), true));
  EXPECT_TRUE(session->tick(clear(), true));
  // The stop event was lost to a full queue: the thread's state still ends the video.
  link.thread_gone->store(true);
  EXPECT_FALSE(session->tick(clear(), true));
}

TEST_F(Session, RecordsUnsealedFramesAndAsksKeyFramesForDueChunks) {
  auto [sender, chunks] = record::chunk_channel(3);
  start({0, 1}, record::Recorder(2, std::move(sender), clock));
  ASSERT_TRUE(session->tick(clear(), true));
  deliver(0, 1);  // key
  clock.advance(milliseconds(5'000));
  deliver(0, 2);
  clock.advance(milliseconds(5'000));
  ASSERT_TRUE(session->tick(clear(), true));  // the chunk is due: the next frame is a key frame
  deliver(0, 3);
  ASSERT_EQ(calls[0].size(), 3u);
  EXPECT_TRUE(calls[0][2].forced);
  auto chunk = chunks.try_receive();
  ASSERT_TRUE(chunk.has_value());
  EXPECT_EQ(chunk->sequence, 0u);
  // Unsealed: the IDR's bytes follow its header as the encoder gave them.
  const std::vector<uint8_t> first_idr = {0x65, 1, 0, 0, 0, 9, 9, 9, 9};
  EXPECT_NE(
      std::search(chunk->bytes.begin(), chunk->bytes.end(), first_idr.begin(), first_idr.end()),
      chunk->bytes.end());
  EXPECT_FALSE(session->shared()->recording_failed());
  EXPECT_TRUE(session->shared()->finish_recording());
  EXPECT_EQ(chunks.try_receive()->sequence, 1u);
  EXPECT_FALSE(chunks.receive().has_value());  // closed
  deliver(0, 4);  // after finishing nothing is recorded, and nothing fails
  EXPECT_TRUE(session->shared()->finish_recording());
}

TEST_F(Session, FinishRecordingIsFalseWhenTheLastChunkIsRefused) {
  auto [sender, chunks] = record::chunk_channel(0);
  start({0}, record::Recorder(1, std::move(sender), clock));
  ASSERT_TRUE(session->tick(clear(1), true));
  deliver(0, 1);
  EXPECT_FALSE(session->shared()->finish_recording());
}

}  // namespace
}  // namespace vemlar::stream::session
