#include "core/uuid.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vemlar::core {
namespace {

const std::string kDns = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

TEST(Uuid, Version5MatchesThePublishedExample) {
  EXPECT_EQ(Uuid::v5(Uuid::parse(kDns).value(), "www.example.com").to_string(),
            "2ed6657d-e927-568b-95e1-2665a8aea6a2");
}

TEST(Uuid, Version7CarriesItsTimeAndAscendsWithinAMillisecond) {
  constexpr int64_t kNow = 0x017f22e279b0;
  std::string previous = Uuid::v7(kNow - 1).to_string();
  for (int i = 0; i < 5000; ++i) {
    const std::string id = Uuid::v7(kNow).to_string();
    ASSERT_LT(previous, id);
    previous = id;
  }
  EXPECT_THAT(previous, testing::MatchesRegex("017f22e2-79b0-7...-[89ab]...-.{12}"));
}

TEST(Uuid, ParsesTheUsualSpellingsOnly) {
  for (const std::string& text :
       {'{' + kDns + '}', "urn:uuid:" + kDns, std::string("6BA7B8109DAD11D180B400C04FD430C8")}) {
    EXPECT_EQ(Uuid::parse(text).value_or(Uuid{}).to_string(), kDns) << text;
  }
  for (const std::string& text : {std::string(), kDns + '0', 'g' + kDns.substr(1),
                                  '-' + kDns.substr(1), std::string(36, '0'), '{' + kDns + ')'}) {
    EXPECT_EQ(Uuid::parse(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace vemlar::core
