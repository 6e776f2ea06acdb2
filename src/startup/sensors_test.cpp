#include "startup/sensors.h"

#include <gtest/gtest.h>

#include "testing/test_application.h"

namespace vemlar::runtime {
namespace {

using namespace std::chrono_literals;

TEST(Sensors, ReadTheDesktopThatTheApplicationWasGiven) {
  test::TestApplication agent;
  agent.sensing.windows.shown = {{.app_name = "Chromium",
                                  .app_id = "chromium",
                                  .title = "News",
                                  .pid = 4,
                                  .frame = {{1, 2}, {3, 4}}}};
  agent.sensing.browsers.pages[4] = std::string("https://news.example/today?id=5");
  agent.sensing.idle.reading = 42ms;
  agent.sensing.screen_lock.is_locked = true;

  const pipeline::Sensors read = sensors(agent.app);
  EXPECT_EQ(read.idle(), 42ms);
  EXPECT_EQ(
      read.foreground(),
      (window::ActiveWindow{.app_name = "Chromium", .bundle_id = "chromium", .title = "News"}));
  EXPECT_EQ(read.app_identity()->title, std::nullopt);
  EXPECT_EQ(read.url(), "https://news.example/today");
  EXPECT_EQ(read.windows(), (std::vector<screen::ScreenWindow>{{.frame = {1, 2, 3, 4},
                                                                .bundle_id = "chromium",
                                                                .title = "News",
                                                                .app_name = "Chromium"}}));
  EXPECT_TRUE(read.screen_locked());
}

}  // namespace
}  // namespace vemlar::runtime
