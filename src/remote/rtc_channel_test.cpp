#include "remote/rtc_channel.h"

#include <gtest/gtest.h>

namespace vemlar::remote::session {
namespace {

TEST(ControlChannel, CarriesMessagesBothWaysAndAnswersAtOnceOnceTheThreadHasGone) {
  auto [control, link] = stream::rtc::Control::make();
  ControlChannel channel(control);

  ASSERT_TRUE(link.messages->try_push({1, 2, 3}));
  EXPECT_EQ(channel.next(std::chrono::milliseconds(0)), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_FALSE(channel.next(std::chrono::milliseconds(0)).has_value());

  EXPECT_TRUE(channel.send({4, 5}));
  const auto command = link.commands->try_pop();
  ASSERT_TRUE(command.has_value());
  ASSERT_TRUE(std::holds_alternative<stream::rtc::cmd::Send>(*command));
  EXPECT_EQ(std::get<stream::rtc::cmd::Send>(*command).bytes, (std::vector<uint8_t>{4, 5}));

  link.messages->close();
  link.commands->close();
  // An hour would hang the test if the closed channel were waited on.
  EXPECT_FALSE(channel.next(std::chrono::hours(1)).has_value());
  EXPECT_FALSE(channel.send({6}));
}

}  // namespace
}  // namespace vemlar::remote::session
