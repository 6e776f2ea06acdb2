#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "model/blur.h"

namespace vemlar::blur {
namespace {

using ::testing::ElementsAre;

std::optional<BlurList> read(std::string_view text) {
  return BlurList::from_wire(json::parse(text).value());
}

TEST(BlurListFromWire, ReadsEveryFieldInBothForms) {
  const BlurList full = {
      .revision = 7,
      .groups = {{"chat", {.apps = {"slack"}, .domains = {"slack.com"}, .titles = {"chat"}}},
                 {"zeta", {}}},
      .except = {.apps = {"mail"}, .domains = {"intra.net"}}};
  EXPECT_EQ(read(R"({"revision":7,"groups":{"chat":{"apps":["slack"],"domains":["slack.com"],)"
                 R"("titles":["chat"],"more":1},"zeta":{}},"except":{"apps":["mail"],)"
                 R"("domains":["intra.net"]},"later":null})"),
            full);
  EXPECT_EQ(read(R"([7,{"chat":[["slack"],["slack.com"],["chat"]],"zeta":[]},[["mail"],)"
                 R"(["intra.net"]]])"),
            full);
  EXPECT_EQ(read("{}"), BlurList{});
  EXPECT_EQ(read("[]"), BlurList{});
}

TEST(BlurListFromWire, AbsentIsNoListAndUnreadableObscuresEverything) {
  EXPECT_EQ(BlurList::from_wire(std::nullopt), std::nullopt);
  EXPECT_EQ(read("null"), std::nullopt);

  for (const char* unreadable : {
           R"("chat")",
           R"({"revision":-1})",
           R"({"revision":1.5})",
           R"({"revision":null})",
           R"({"groups":null})",
           R"({"groups":[]})",
           R"({"groups":{"chat":{"apps":null}}})",
           R"({"groups":{"chat":{"apps":[1]}}})",
           R"({"groups":{"chat":"slack"}})",
           R"({"except":{"domains":"a.b"}})",
           R"([1,{},{},4])",
           R"({"groups":{"chat":[[],[],[],[]]}})",
       }) {
    SCOPED_TRACE(unreadable);
    const auto list = read(unreadable);
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(*list, BlurList{.everything = true});
    EXPECT_THAT(list->shown_groups(), ElementsAre("everything"));
  }
}

}  // namespace
}  // namespace vemlar::blur
