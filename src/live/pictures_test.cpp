#include "live/pictures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vemlar::live {
namespace {

using testing::ElementsAre;

std::vector<capture::CapturedFrame> frames_of(const std::vector<std::string>& jpegs) {
  std::vector<capture::CapturedFrame> frames;
  for (const std::string& jpeg : jpegs) frames.push_back({.jpeg = jpeg});
  return frames;
}

std::vector<int> displays(const std::vector<Candidate>& candidates) {
  std::vector<int> numbers;
  for (const Candidate& candidate : candidates) numbers.push_back(candidate.display);
  return numbers;
}

TEST(LivePicturesTest, ViewerKeysAreReadAsStrictUnpaddedBase64url) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"", ""},
      {"AA", std::string(1, '\0')},
      {"_-8", "\xff\xef"},
      {"AAA", std::string(2, '\0')},
      {"AA==", std::nullopt},   // Padding.
      {"+w", std::nullopt},     // The standard alphabet.
      {"/w", std::nullopt},
      {"AB", std::nullopt},     // Bits left over.
      {"A", std::nullopt},      // No whole byte.
      {"AA AA", std::nullopt},  // White space.
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(base64url_decode(text), bytes) << text;

  std::vector<uint8_t> every(256);
  for (size_t i = 0; i < every.size(); ++i) every[i] = static_cast<uint8_t>(i);
  for (size_t length = 0; length < 6; ++length) {
    const std::span<const uint8_t> part(every.data() + 250, length);
    const std::string text = base64url_encode(part);
    EXPECT_EQ(text.find_first_of("=+/"), std::string::npos);
    EXPECT_EQ(base64url_decode(text), std::string(part.begin(), part.end()));
  }
}

TEST(LivePicturesTest, AKeyThatIsNotAPointOrIsPaddedMakesNoSealer) {
  EXPECT_FALSE(JpegSeal::make("AAAA"));
  const auto pair = stream::e2ee::KeyPair::generate().value();
  const std::string good = base64url_encode(pair.public_point());
  ASSERT_TRUE(JpegSeal::make(good));
  EXPECT_FALSE(JpegSeal::make(good + "="));
  auto seal = JpegSeal::make(good).value();
  EXPECT_EQ(base64url_decode(seal.key_text())->size(), 65U);
  const auto first = seal.seal(1, "picture").value();
  const auto second = seal.seal(1, "picture").value();
  EXPECT_EQ(first.size(), 7U + 27U);
  EXPECT_NE(first, second);  // The counter moved on.
}

TEST(LivePicturesTest, OnlyChangedPicturesAreCandidatesAndAFailedPostSendsOneAgain) {
  Changes changes;
  const auto frames = frames_of({"zero", "one", "two"});
  EXPECT_THAT(displays(changes.to_send(frames)), ElementsAre(0, 1, 2));
  for (const Candidate& candidate : changes.to_send(frames)) {
    changes.record(candidate.display, candidate.jpeg);
  }
  EXPECT_TRUE(changes.to_send(frames).empty());
  EXPECT_THAT(displays(changes.to_send(frames_of({"zero", "ONE", "two"}))), ElementsAre(1));
  changes.forget(2);
  EXPECT_THAT(displays(changes.to_send(frames)), ElementsAre(2));
  // The digest covers the length too, and every byte.
  EXPECT_NE(digest(std::string(1, '\0')), digest(std::string(2, '\0')));
  EXPECT_NE(digest("abcdefgh1"), digest("abcdefgh2"));
  EXPECT_EQ(digest("same"), digest(std::string("same")));
}

TEST(LivePicturesTest, DisplaysPast255AreNeverCandidates) {
  const std::vector<capture::CapturedFrame> many(300, {.jpeg = "x"});
  const auto candidates = Changes().to_send(many);
  ASSERT_EQ(candidates.size(), 256U);
  EXPECT_EQ(candidates.back().display, 255);
}

TEST(LivePicturesTest, TheWatchedDisplayGoesFirstAndTheOthersOnlyWhenAllowed) {
  const std::vector<Candidate> all = {{0, "a"}, {1, "b"}, {2, "c"}, {1, "d"}};
  struct Case {
    std::optional<uint8_t> watched;
    bool others;
    std::vector<int> order;
  };
  const std::vector<Case> cases = {{std::nullopt, false, {0, 1, 2, 1}},
                                   {1, true, {1, 1, 0, 2}},
                                   {1, false, {1, 1}},
                                   {7, true, {0, 1, 2, 1}},
                                   {7, false, {}}};
  for (const Case& c : cases) {
    const auto ordered = for_the_viewer(all, c.watched, c.others);
    EXPECT_EQ(displays(ordered), c.order);
    if (c.watched == 1 && c.others) {
      EXPECT_EQ(ordered[1].jpeg, "d");  // Stable.
    }
  }
}

}  // namespace
}  // namespace vemlar::live
