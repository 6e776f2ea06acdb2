#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "model/screen.h"
#include "pipeline/frame_plan.h"
#include "pipeline/scene.h"

namespace vemlar {
namespace {

using capture::FramePlan;
using ::testing::ElementsAre;

screen::ScreenWindow at(screen::Rect frame, std::string app = "App",
                        std::optional<std::string> title = std::nullopt) {
  return {.frame = frame, .title = std::move(title), .app_name = std::move(app)};
}

// The first and last column of one row with `value`, or none.
std::optional<std::pair<uint32_t, uint32_t>> span(const screen::Mask& mask, uint32_t row,
                                                  uint8_t value) {
  std::optional<std::pair<uint32_t, uint32_t>> found;
  for (uint32_t x = 0; x < mask.width; ++x) {
    if (mask.bytes[row * mask.width + x] != value) continue;
    if (!found) found.emplace(x, x);
    found->second = x;
  }
  return found;
}

TEST(PaintTest, BlurredEdgesRoundOutwardAndClearOnesInward) {
  // 1440 x 900 points as 1600 x 1000 pixels: a window from x 100.2, 50 wide, spans 111.33 to
  // 166.89 pixels.
  const screen::Rect display{0, 0, 1440, 900};
  const auto blurred = screen::paint(display, 1600, 1000, {at({100.2, 10, 50, 20})}, {uint8_t{1}});
  EXPECT_EQ(span(blurred, 20, 1), std::pair(111u, 166u));
  EXPECT_EQ(span(blurred, 11, 1), std::pair(111u, 166u));  // Top 11.1 rounds down to 11.
  EXPECT_EQ(span(blurred, 10, 1), std::nullopt);
  EXPECT_EQ(span(blurred, 33, 1), std::pair(111u, 166u));  // Bottom 33.3 rounds up to 34.
  EXPECT_EQ(span(blurred, 34, 1), std::nullopt);

  // A clean window in front clears only the pixels it wholly covers: 112 to 165.
  const auto cleared = screen::paint(
      display, 1600, 1000, {at({100.2, 10, 50, 20}), at({0, 0, 1440, 900})},
      {std::nullopt, uint8_t{2}});
  EXPECT_EQ(span(cleared, 20, 0), std::pair(112u, 165u));
  EXPECT_EQ(span(cleared, 11, 2), std::pair(0u, 1599u));  // Top 11.1 rounds up: row 11 kept.
  EXPECT_EQ(span(cleared, 12, 0), std::pair(112u, 165u));
}

TEST(PaintTest, FrontWindowsWinAndTheDisplayClips) {
  // A display to the right of another, and pictures at twice its points.
  const screen::Rect display{1000, 0, 100, 50};
  const std::vector<screen::ScreenWindow> windows = {
      at({1010, 10, 10, 10}),   // In front, number 1.
      at({1000, 0, 30, 30}),    // Behind it, number 3.
      at({1090, 40, 100, 100}),  // Partly off the display.
      at({0, 0, 500, 500}),     // Wholly on the other display.
      at({1000, 0, std::numeric_limits<double>::infinity(), 10}),
      at({1000, 0, -5, 10}),
  };
  const std::vector<std::optional<uint8_t>> numbers = {1, 3, 4, 5, 6, 7};
  const auto mask = screen::paint(display, 200, 100, windows, numbers);
  EXPECT_EQ(span(mask, 25, 1), std::pair(20u, 39u));
  EXPECT_EQ(span(mask, 25, 3), std::pair(0u, 59u));  // Columns 20 to 39 are the front one's.
  EXPECT_EQ(mask.bytes[25 * 200 + 30], 1);
  EXPECT_EQ(span(mask, 99, 4), std::pair(180u, 199u));
  for (const uint8_t unused : {5, 6, 7}) {
    EXPECT_EQ(std::count(mask.bytes.begin(), mask.bytes.end(), unused), 0);
  }

  // Fewer numbers than windows: the rest are left out.
  const auto first_only = screen::paint(display, 200, 100, windows, {uint8_t{1}});
  EXPECT_EQ(std::count(first_only.bytes.begin(), first_only.bytes.end(), 1), 20 * 20);
}

TEST(PaintTest, UnusableDisplaysPaintNothing) {
  const std::vector<screen::ScreenWindow> windows = {at({0, 0, 10, 10})};
  for (const screen::Rect display : {screen::Rect{0, 0, 0, 10}, screen::Rect{0, 0, 10, -1},
                                     screen::Rect{std::nan(""), 0, 10, 10}}) {
    const auto mask = screen::paint(display, 10, 10, windows, {uint8_t{1}});
    EXPECT_EQ(std::count(mask.bytes.begin(), mask.bytes.end(), 0), 100);
  }
  EXPECT_TRUE(screen::paint({0, 0, 10, 10}, 0, 10, windows, {uint8_t{1}}).bytes.empty());
}

FramePlan masked(std::vector<uint8_t> mask, std::string reason, uint32_t width = 2) {
  const auto height = static_cast<uint32_t>(mask.size() / width);
  return {FramePlan::Masked{std::move(mask), width, height, std::move(reason)}};
}

TEST(FramePlanTest, Merge) {
  const FramePlan clear;
  const FramePlan whole_a{FramePlan::Whole{"a"}};
  const FramePlan whole_b{FramePlan::Whole{"b"}};
  const struct {
    const char* what;
    FramePlan first, second, merged;
  } cases[] = {
      {"clear, clear", clear, clear, clear},
      {"clear, whole", clear, whole_b, whole_b},
      {"masked, whole", masked({1, 0}, "x"), whole_b, whole_b},
      {"whole, masked", whole_a, masked({1, 0}, "x"), whole_a},
      {"both whole", whole_a, whole_b, whole_a},
      {"clear, masked", clear, masked({1, 0}, "x"), masked({1, 0}, "x")},
      {"masked, clear", masked({1, 0}, "x"), clear, masked({1, 0}, "x")},
      {"union, smaller number", masked({3, 0, 2, 0}, "three"), masked({0, 4, 1, 0}, "one"),
       masked({3, 4, 1, 0}, "one")},
      {"equal smallest keeps the first", masked({1, 0}, "first"), masked({0, 1}, "second"),
       masked({1, 1}, "first")},
      {"other size: reason only", masked({2, 0}, "two"), masked({1, 0, 0, 0}, "one", 4),
       masked({2, 0}, "one")},
  };
  for (const auto& c : cases) EXPECT_EQ(FramePlan::merge(c.first, c.second), c.merged) << c.what;
}

capture::Picture noise(uint32_t width, uint32_t height) {
  capture::Picture picture = capture::Picture::blank(width, height);
  for (size_t i = 0; i < picture.pixels.size(); ++i) {
    picture.pixels[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>((i * 7919) % 251);
  }
  return picture;
}

TEST(ApplyPlanTest, Table) {
  const capture::Picture picture = noise(8, 4);
  const capture::Picture hidden = capture::obscure(picture);
  ASSERT_NE(hidden, picture);

  const auto clear = capture::apply(std::make_unique<FramePlan>().get(), picture);
  EXPECT_EQ(clear.picture, picture);
  EXPECT_EQ(clear.reason, std::nullopt);
  EXPECT_FALSE(clear.fully_obscured);

  const FramePlan whole{FramePlan::Whole{"social"}};
  const auto all = capture::apply(&whole, picture);
  EXPECT_EQ(all.picture, hidden);
  EXPECT_EQ(all.reason, "social");
  EXPECT_TRUE(all.fully_obscured);

  const auto missing = capture::apply(nullptr, picture);
  EXPECT_EQ(missing.picture, hidden);
  EXPECT_EQ(missing.reason, "custom");
  EXPECT_TRUE(missing.fully_obscured);

  // Masked pixels are the obscured picture's, all others stay as they were.
  std::vector<uint8_t> mask(32, 0);
  mask[9] = mask[10] = 2;
  const FramePlan part{FramePlan::Masked{mask, 8, 4, "chat"}};
  const auto some = capture::apply(&part, picture);
  EXPECT_EQ(some.reason, "chat");
  EXPECT_FALSE(some.fully_obscured);
  for (size_t i = 0; i < 32; ++i) {
    const auto& expected = mask[i] != 0 ? hidden : picture;
    EXPECT_TRUE(std::equal(&some.picture.pixels[i * 4], &some.picture.pixels[i * 4 + 4],
                           &expected.pixels[i * 4]))
        << i;
  }

  const FramePlan wrong_size{FramePlan::Masked{std::vector<uint8_t>(4, 1), 2, 2, "chat"}};
  const auto resized = capture::apply(&wrong_size, picture);
  EXPECT_EQ(resized.picture, hidden);
  EXPECT_EQ(resized.reason, "chat");
  EXPECT_FALSE(resized.fully_obscured);
}

// Masking works only along the mask's runs of pixels; it must give what obscuring the whole
// picture and picking its pixels through the mask gives, also for runs that touch the edges.
TEST(ApplyPlanTest, MaskedRunsMatchTheWholePictureObscured) {
  struct Box {
    uint32_t left, top, right, bottom;  // Pixels [left, right) x [top, bottom).
  };
  struct Case {
    const char* what;
    uint32_t width, height;
    std::vector<Box> boxes;
    bool scattered = false;  // Every third pixel besides.
  };
  const Case cases[] = {
      {"left third", 160, 90, {{0, 0, 53, 90}}},
      {"right edge", 160, 90, {{150, 0, 160, 90}}},
      {"top and bottom rows", 160, 90, {{0, 0, 160, 1}, {0, 89, 160, 90}}},
      {"bottom-right corner", 160, 90, {{120, 70, 160, 90}}},
      {"last pixel alone", 160, 90, {{159, 89, 160, 90}}},
      {"two boxes on the same rows", 161, 91, {{3, 5, 17, 40}, {40, 20, 141, 60}}},
      {"everything", 160, 90, {{0, 0, 160, 90}}},
      {"scattered", 97, 41, {}, true},
      {"narrower than the blur", 40, 30, {{0, 10, 9, 30}, {31, 0, 40, 1}}},
      {"one row, no enlarging down", 40, 1, {{0, 0, 7, 1}, {33, 0, 40, 1}}},
      {"one column", 1, 50, {{0, 49, 1, 50}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const capture::Picture picture = noise(c.width, c.height);
    std::vector<uint8_t> mask(size_t{c.width} * c.height, 0);
    for (const Box& box : c.boxes) {
      for (uint32_t y = box.top; y < box.bottom; ++y) {
        std::fill(mask.begin() + y * c.width + box.left, mask.begin() + y * c.width + box.right, 3);
      }
    }
    if (c.scattered) {
      for (size_t i = 0; i < mask.size(); i += 3) mask[i] = 1;
    }
    const capture::Picture hidden = capture::obscure(picture);
    const FramePlan plan{FramePlan::Masked{mask, c.width, c.height, "chat"}};
    const capture::Picture masked = capture::apply(&plan, picture).picture;
    ASSERT_EQ(masked.pixels.size(), picture.pixels.size());
    size_t differing = 0;
    for (size_t i = 0; i < mask.size(); ++i) {
      const auto& expected = mask[i] != 0 ? hidden : picture;
      differing +=
          !std::equal(&masked.pixels[i * 4], &masked.pixels[i * 4 + 4], &expected.pixels[i * 4]);
    }
    EXPECT_EQ(differing, 0u);
    const FramePlan whole{FramePlan::Whole{"chat"}};
    EXPECT_EQ(capture::apply(&whole, picture).picture, hidden);
  }
}

blur::BlurList chat_and_social() {
  blur::BlurList list;
  list.groups["chat"].apps = {"slack"};
  list.groups["social"].domains = {"social.example"};
  return list;
}

TEST(PlanFrameTest, Table) {
  const blur::BlurList list = chat_and_social();
  blur::BlurList everything;
  everything.everything = true;
  const screen::Rect display{0, 0, 4, 2};
  const window::ActiveWindow browser{.app_name = "Firefox ESR", .title = "Feed"};
  const window::ActiveWindow editor{.app_name = "Editor", .title = "notes"};
  const std::vector<screen::ScreenWindow> slack_left = {at({0, 0, 2, 2}, "Slack")};
  const std::vector<screen::ScreenWindow> editor_only = {at({0, 0, 4, 2}, "Editor")};

  const struct {
    const char* what;
    const blur::BlurList& list;
    pipeline::Scene scene;
    std::optional<screen::Rect> display;
    FramePlan plan;
  } cases[] = {
      {"everything", everything, {}, display, {FramePlan::Whole{"custom"}}},
      {"mask of the windows", list, {.windows = slack_left}, display,
       masked({1, 1, 0, 0, 1, 1, 0, 0}, "chat", 4)},
      {"no blurred window", list, {.foreground = editor, .windows = editor_only}, display, {}},
      {"front browser's host in the mask", list,
       {.foreground = browser, .host = "www.social.example",
        .windows = std::vector{at({2, 0, 2, 2}, "Firefox ESR")}},
       display, masked({0, 0, 2, 2, 0, 0, 2, 2}, "social", 4)},
      {"no windows: the front window decides", list,
       {.foreground = browser, .host = "social.example"}, display,
       {FramePlan::Whole{"social"}}},
      {"no display: the front window decides", list,
       {.foreground = browser, .host = "social.example", .windows = slack_left}, std::nullopt,
       {FramePlan::Whole{"social"}}},
      {"no front window: the host still counts", list, {.host = "social.example"}, std::nullopt,
       {FramePlan::Whole{"social"}}},
      {"no front window, no host", list, {}, std::nullopt, {}},
      {"a clean front window", list, {.foreground = editor}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pipeline::plan_frame(c.list, c.scene, c.display, 4, 2), c.plan) << c.what;
  }
}

TEST(PlanFrameTest, TheSmallestNumberNamesTheReason) {
  blur::BlurList list;
  list.groups["chat"].apps = {"a"};
  list.groups["work_chat"].apps = {"b"};
  list.groups["social"].apps = {"c"};
  const pipeline::Scene scene{.windows = std::vector{at({0, 0, 1, 1}, "c"), at({1, 0, 1, 1}, "a")}};
  const auto plan = pipeline::plan_frame(list, scene, screen::Rect{0, 0, 2, 1}, 2, 1);
  EXPECT_EQ(plan, masked({3, 1}, "chat"));
}

TEST(PlanFromScenesTest, EitherSceneAndNeither) {
  const blur::BlurList list = chat_and_social();
  const pipeline::Scene slack{.windows = std::vector{at({0, 0, 1, 1}, "Slack")}};
  const pipeline::Scene moved{.windows = std::vector{at({1, 0, 1, 1}, "Slack")}};
  const screen::Rect display{0, 0, 2, 1};

  EXPECT_EQ(pipeline::plan_from_scenes(list, slack, moved, display, 2, 1),
            masked({1, 1}, "chat"));
  EXPECT_EQ(pipeline::plan_from_scenes(list, std::nullopt, moved, display, 2, 1),
            masked({0, 1}, "chat"));
  EXPECT_EQ(pipeline::plan_from_scenes(list, slack, std::nullopt, display, 2, 1),
            masked({1, 0}, "chat"));
  // Nothing known of the screen: nothing is shown.
  EXPECT_EQ(pipeline::plan_from_scenes(list, std::nullopt, std::nullopt, display, 2, 1),
            (FramePlan{FramePlan::Whole{"custom"}}));

  EXPECT_THAT(pipeline::video_plans(list, slack, std::nullopt,
                                    {{display, 2, 1}, {std::nullopt, 2, 1}}),
              ElementsAre(masked({1, 0}, "chat"), FramePlan{}));
}

TEST(PlanFromScenesTest, WhichListsNeedScenes) {
  blur::BlurList list;
  EXPECT_FALSE(pipeline::needs_scenes(std::nullopt));
  EXPECT_FALSE(pipeline::needs_scenes(list));
  list.except.apps = {"x"};
  EXPECT_FALSE(pipeline::needs_scenes(list));
  list.everything = true;
  EXPECT_TRUE(pipeline::needs_scenes(list));
  EXPECT_TRUE(pipeline::needs_scenes(chat_and_social()));
}

}  // namespace
}  // namespace vemlar
