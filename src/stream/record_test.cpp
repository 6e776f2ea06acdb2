#include "stream/record.h"

#include <gtest/gtest.h>

#include "core/manual_clock.h"

namespace vemlar::stream::record {
namespace {

using std::chrono::milliseconds;

const std::vector<uint8_t> kKey = {0, 0, 0, 1, 0x67, 0, 0, 0, 1, 0x68, 0, 0, 0, 1, 0x65, 0xAA};
const std::vector<uint8_t> kDelta = {0, 0, 0, 1, 0x41, 0xBB};

uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
         b[at + 3];
}

struct Rig {
  core::ManualClock clock;
  std::optional<ChunkReceiver> chunks;
  std::optional<Recorder> recorder;

  explicit Rig(size_t screens, size_t capacity = 3) {
    auto [sender, receiver] = chunk_channel(capacity);
    chunks.emplace(std::move(receiver));
    recorder.emplace(screens, std::move(sender), clock);
  }
};

TEST(Recorder, FramesBeforeTheFirstKeyFrameAreLeftOutAndRecordsCarryLengthAndTime) {
  Rig rig(1);
  EXPECT_TRUE(rig.recorder->wants_keyframe(0));
  rig.recorder->frame(0, false, kDelta);
  rig.clock.advance(milliseconds(1500));
  rig.recorder->frame(0, true, kKey);
  EXPECT_FALSE(rig.recorder->wants_keyframe(0));
  rig.recorder->frame(0, false, kDelta);
  rig.recorder->frame(7, true, kKey);  // beyond the screens: ignored
  ASSERT_TRUE(rig.recorder->finish());
  rig.recorder.reset();

  const auto chunk = rig.chunks->receive().value();
  EXPECT_EQ(chunk.screen, 0u);
  EXPECT_EQ(chunk.sequence, 0u);
  ASSERT_EQ(chunk.bytes.size(), 8 + kKey.size() + 8 + kDelta.size());
  EXPECT_EQ(u32_at(chunk.bytes, 0), kKey.size());
  EXPECT_EQ(u32_at(chunk.bytes, 4), 1500u);
  EXPECT_TRUE(std::equal(kKey.begin(), kKey.end(), chunk.bytes.begin() + 8));
  EXPECT_EQ(u32_at(chunk.bytes, 8 + kKey.size()), kDelta.size());
  EXPECT_FALSE(rig.chunks->receive().has_value());  // finished: the channel is closed
}

TEST(Recorder, CutsInFrontOfAKeyFrameAtTenSecondsOrEightMebibytes) {
  struct Case {
    const char* name;
    int64_t age_ms;
    size_t filler;  // bytes of frame records in the chunk before the next key frame
    bool cut;
  };
  // The key frame's own record takes 8 + kKey.size() bytes; filler frames are sized to make
  // the buffer hold exactly the given total.
  const size_t first = 8 + kKey.size();
  const std::vector<Case> cases = {
      {"9.9 s", 9'900, 0, false},
      {"10.0 s", 10'000, 0, true},
      {"8 MiB less one byte", 0, Recorder::kChunkBytes - 1, false},
      {"8 MiB", 0, Recorder::kChunkBytes, true},
  };
  for (const Case& c : cases) {
    Rig rig(1);
    rig.recorder->frame(0, true, kKey);
    rig.clock.advance(milliseconds(c.age_ms));
    rig.recorder->frame(0, false, kDelta);  // never cuts
    EXPECT_FALSE(rig.chunks->try_receive().has_value()) << c.name;
    const size_t used = first + 8 + kDelta.size();
    if (c.filler > 0) rig.recorder->frame(0, false, std::vector<uint8_t>(c.filler - used - 8, 1));
    EXPECT_EQ(rig.recorder->wants_keyframe(0), c.cut) << c.name;
    rig.recorder->frame(0, true, kKey);
    const auto chunk = rig.chunks->try_receive();
    EXPECT_EQ(chunk.has_value(), c.cut) << c.name;
    if (chunk) {
      EXPECT_EQ(u32_at(chunk->bytes, 0), kKey.size()) << c.name;  // begins with a key frame
    }
  }
}

TEST(Recorder, ScreensKeepSeparateSequencesAndARefusedChunkUsesUpItsNumber) {
  Rig rig(2);
  for (int round = 0; round < 4; ++round) {
    rig.recorder->frame(0, true, kKey);
    rig.recorder->frame(1, true, kKey);
    rig.clock.advance(milliseconds(10'000));
  }
  // Chunks 0 of both screens and chunk 1 of screen 0 fill the channel; every later one is refused.
  EXPECT_TRUE(rig.recorder->failed());
  std::vector<std::pair<size_t, uint32_t>> got;
  while (auto c = rig.chunks->try_receive()) got.emplace_back(c->screen, c->sequence);
  EXPECT_EQ(got, (std::vector<std::pair<size_t, uint32_t>>{{0, 0}, {1, 0}, {0, 1}}));

  // The next chunks carry the numbers after the lost ones.
  rig.recorder->frame(0, true, kKey);
  rig.recorder->frame(1, true, kKey);
  got.clear();
  while (auto c = rig.chunks->try_receive()) got.emplace_back(c->screen, c->sequence);
  EXPECT_EQ(got, (std::vector<std::pair<size_t, uint32_t>>{{0, 3}, {1, 3}}));
  EXPECT_TRUE(rig.recorder->failed());  // it stays set
}

TEST(Recorder, FinishIsFalseWhenTheLastChunkIsRefused) {
  Rig rig(1, 0);
  rig.recorder->frame(0, true, kKey);
  EXPECT_FALSE(rig.recorder->finish());
  Rig empty(1, 0);
  EXPECT_TRUE(empty.recorder->finish());  // nothing to offer
}

TEST(Recorder, TimeSaturatesAtTheLargestU32) {
  Rig rig(1);
  rig.clock.advance(milliseconds(int64_t{1} << 33));
  rig.recorder->frame(0, true, kKey);
  ASSERT_TRUE(rig.recorder->finish());
  EXPECT_EQ(u32_at(rig.chunks->try_receive()->bytes, 4), 4'294'967'295u);
}

}  // namespace
}  // namespace vemlar::stream::record
