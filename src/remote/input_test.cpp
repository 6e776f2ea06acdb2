#include "remote/input.h"

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fake/fake_input_poster.h"

namespace vemlar::remote::input {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr keys::Key kKeyA{.name = "KeyA", .mac = 0x00, .windows = 0x41, .xkb = "AC01", .evdev = 30};
constexpr keys::Key kShiftLeft{.name = "ShiftLeft",
                               .mac = 0x38,
                               .windows = 0xa0,
                               .key_class = keys::KeyClass::Shift,
                               .xkb = "LFSH",
                               .evdev = 42};

struct Fixture {
  explicit Fixture(double wheel_step = kWheelStep)
      : desk(new platform::FakeInputPoster),
        poster(std::unique_ptr<platform::InputPoster>(desk), wheel_step) {}
  std::vector<std::string> post(const std::vector<control::Act>& actions) {
    for (const auto& action : actions) poster.post(action);
    return desk->take();
  }
  platform::FakeInputPoster* desk;  // Owned by the poster.
  Poster poster;
};

control::Act scroll(int32_t dx, int32_t dy) { return control::act::Scroll{.dx = dx, .dy = dy}; }

struct Case {
  std::string name;
  std::vector<control::Act> actions;
  std::vector<std::string> calls;
};

TEST(InputPoster, EachActionBecomesTheDesktopsCalls) {
  const control::Modifiers shift{.shift = true};
  const std::vector<Case> cases = {
      {"a move goes to its pixel", {control::act::Move{.x = 1540, .y = 50.5}}, {"move 1540,50.5"}},
      {"a drag is only motion, the button being down already",
       {control::act::Move{.drag = true, .button = 2, .modifiers = shift, .x = 3, .y = 4}},
       {"move 3,4"}},
      {"left, middle and right are X buttons 1, 2 and 3",
       {control::act::Button{.button = 0, .down = true},
        control::act::Button{.button = 1, .down = true},
        control::act::Button{.button = 2, .down = false}},
       {"button 1 down", "button 2 down", "button 3 up"}},
      {"the click count and the flags are not posted",
       {control::act::Button{.button = 0, .clicks = 3, .down = true, .modifiers = shift}},
       {"button 1 down"}},
      {"a button the viewer cannot have is none",
       {control::act::Button{.button = 3, .down = true}},
       {}},
      {"down is button 5 and up button 4, a click for every 50 pixels",
       {scroll(0, 120), scroll(0, -100)},
       {"button 5 down", "button 5 up", "button 5 down", "button 5 up", "button 4 down",
        "button 4 up"}},
      {"right is button 7 and left button 6, the vertical first",
       {scroll(-50, 0), scroll(60, 50)},
       {"button 6 down", "button 6 up", "button 5 down", "button 5 up", "button 7 down",
        "button 7 up"}},
      {"what is left of a scroll adds to the next",
       {scroll(0, 30), scroll(0, 19), scroll(0, 1), scroll(0, -49), scroll(0, -1)},
       {"button 5 down", "button 5 up", "button 4 down", "button 4 up"}},
      {"scrolling back takes back what was left", {scroll(40, 40), scroll(-40, -40)}, {}},
      {"a key by its XKB name and evdev code",
       {control::act::Key{.down = true, .key = &kShiftLeft},
        control::act::Key{.down = true, .key = &kKeyA},
        control::act::Key{.down = false, .key = &kKeyA},
        control::act::Key{.down = false, .key = &kShiftLeft}},
       {"key LFSH/42 down", "key AC01/30 down", "key AC01/30 up", "key LFSH/42 up"}},
      {"a key without a row is none", {control::act::Key{.down = true}}, {}},
      {"text is typed a character at a time",
       {control::act::Text{"h\u00e9 \u20ac\U0001F600\u65e5\n"}},
       {"type U+0068", "type U+00E9", "type U+0020", "type U+20AC", "type U+1F600", "type U+65E5",
        "type U+000A"}},
      {"broken sequences are skipped, a real replacement character is not",
       {control::act::Text{"a\xff"
                           "b\xe2\x82"
                           "c\xed\xa0\x80\uFFFD"}},
       {"type U+0061", "type U+0062", "type U+0063", "type U+FFFD"}},
  };
  for (const Case& c : cases) {
    Fixture fixture;
    EXPECT_THAT(fixture.post(c.actions), ElementsAreArray(c.calls)) << c.name;
  }
}

TEST(InputPoster, AStepThatCannotBeUsedIsTheUsualOne) {
  for (const double step : {0.0, -50.0, 0.5, std::nan(""), double{INFINITY}}) {
    Fixture fixture(step);
    EXPECT_THAT(fixture.post({scroll(0, 49)}), IsEmpty()) << step;
    EXPECT_THAT(fixture.post({scroll(0, 1)}), ElementsAre("button 5 down", "button 5 up")) << step;
  }
  Fixture fine(10);
  EXPECT_EQ(fine.post({scroll(0, 10'000)}).size(), 2'000u);
}

TEST(InputPoster, CountsTheCharactersTheDesktopCouldNotTypeAndGoesOn) {
  Fixture fixture;
  fixture.desk->untypable = U"\u00e9\u263a";
  EXPECT_THAT(
      fixture.post({control::act::Text{"\u00e9t\u00e9 \u263a"}}),
      ElementsAre("type U+00E9", "type U+0074", "type U+00E9", "type U+0020", "type U+263A"));
  EXPECT_EQ(fixture.poster.untyped(), 3u);
  std::ignore = fixture.post({control::act::Text{"ok"}});
  EXPECT_EQ(fixture.poster.untyped(), 3u);
}

TEST(InputPoster, GrantedIsWhetherTheDesktopCanPost) {
  Fixture fixture;
  EXPECT_TRUE(fixture.poster.granted());
  fixture.desk->is_available = false;
  EXPECT_FALSE(fixture.poster.granted());

  Poster without(nullptr);
  EXPECT_FALSE(without.granted());
  without.post(control::act::Text{"a"});  // Nothing to post through, and no harm.
}

}  // namespace
}  // namespace vemlar::remote::input
