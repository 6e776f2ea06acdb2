#include "model/blur.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vemlar::blur {
namespace {

using ::testing::ElementsAre;

TEST(BlurReasonsTest, FixedNamesLeadThenTheRestByName) {
  BlurList list;
  for (const char* name : {"zeta", "custom", "alpha", "chat"}) list.groups[name] = {};
  EXPECT_THAT(list.reasons(), ElementsAre("chat", "custom", "alpha", "zeta"));
  EXPECT_THAT(list.shown_groups(), ElementsAre("chat", "custom", "alpha", "zeta"));
  EXPECT_EQ(list.reason_numbered(2), "custom");
  EXPECT_EQ(list.reason_numbered(4), "zeta");
  EXPECT_EQ(list.reason_numbered(0), std::nullopt);
  EXPECT_EQ(list.reason_numbered(5), std::nullopt);

  list.everything = true;
  EXPECT_THAT(list.shown_groups(), ElementsAre("everything"));
}

TEST(BlurReasonsTest, SafeReason) {
  const struct {
    std::string_view reason;
    std::string_view sent;
  } cases[] = {
      {"work_chat", "work_chat"},
      {"chat2", "chat2"},
      {"Chat", "custom"},
      {"two words", "custom"},
      {"", "custom"},
      {std::string_view("abcdefghijklmnopqrstuvwxyz012345"), "abcdefghijklmnopqrstuvwxyz012345"},
      {"abcdefghijklmnopqrstuvwxyz0123456", "custom"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_reason(c.reason), c.sent) << c.reason;
}

}  // namespace
}  // namespace vemlar::blur
