// The small values that each consent answer fills in: the link, the greeting and the clock zone.

#include <gtest/gtest.h>

#include "model/clockzone.h"
#include "model/greeting.h"
#include "model/link.h"

namespace vemlar {
namespace {

using Text = std::optional<std::string>;

TEST(Link, APauseKeepsTheLastAnswerAndTheNextAnswerEndsIt) {
  const link::SharedLink state = link::shared();
  EXPECT_EQ(link::read(state), link::Link{});
  link::reached(state, 5);
  link::paused(state);
  EXPECT_EQ(link::read(state), (link::Link{5, true}));
  link::reached(state, 9);
  EXPECT_EQ(link::read(state), (link::Link{9, false}));
}

TEST(Greeting, IsTheFirstNameOfTheLatestAnswer) {
  const std::pair<Text, Text> answers[] = {
      {"\u2003 (Dr.) Ana", "Dr"},
      {std::nullopt, std::nullopt},
      {"Ana-Maria\u00a0Pop", "Ana-Maria"},
      {"«Élodié», M", "Élodié"},
      {"सीता देवी", "सीता"},
      {"ABCDEFGHIJKLMNOPQRSTUVWÄÖÜabcd", "ABCDEFGHIJKLMNOPQRSTUVWÄ"},
      {"?!🙂 Ana", std::nullopt},
      {" ", std::nullopt},
  };
  const greeting::SharedGreeting state = greeting::shared();
  for (const auto& [name, first] : answers) {
    greeting::set(state, name);
    EXPECT_EQ(greeting::read(state), first);
  }
}

TEST(ClockZone, FollowsTheLatestAnswerWhenThatNamesAZone) {
  const std::pair<std::optional<json::Value>, Text> answers[] = {
      {"America/Argentina/Buenos_Aires", "America/Argentina/Buenos_Aires"},
      {std::nullopt, std::nullopt},
      {"Etc/GMT+3", "Etc/GMT+3"},
      {"UTC ", std::nullopt},
      {std::string(64, '-'), std::string(64, '-')},
      {std::string(65, '-'), std::nullopt},
      {"", std::nullopt},
      {3, std::nullopt},
  };
  for (const auto& [member, zone] : answers) {
    clockzone::server_says(clockzone::from_wire(member));
    EXPECT_EQ(clockzone::shown(), zone);
  }
}

TEST(ClockZone, AnImpossibleOffsetLeavesTheLastOne) {
  const std::pair<int64_t, int32_t> reports[] = {
      {841, 2'147'483'647}, {840, 840}, {-841, 840}, {1LL << 32, 840}, {-840, -840}};
  for (const auto& [reported, stored] : reports) {
    clockzone::set_offset(reported);
    EXPECT_EQ(clockzone::OFFSET_MINS, stored) << reported;
  }
}

}  // namespace
}  // namespace vemlar
