#include "remote/control.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace vemlar::remote::control {
namespace {

using wire::FromViewer;
namespace from = wire::from;

const keys::Key* key(std::string_view name) {
  const keys::Key* row = keys::find(name);
  EXPECT_NE(row, nullptr) << name;
  return row;
}

constexpr Modifiers kNone{};
constexpr Modifiers kShift{.shift = true};
constexpr Modifiers kMeta{.meta = true};

// Every action the messages give, in order.
std::vector<Act> run(Controller& controller, const std::vector<FromViewer>& messages) {
  std::vector<Act> acts;
  for (const FromViewer& message : messages) {
    for (Act& act : controller.handle(message)) acts.push_back(std::move(act));
  }
  return acts;
}

const std::vector<Area> kOneArea{{100, 50, 1440, 900}};
const std::vector<Area> kTwoAreas{{0, 0, 1000, 500}, {1000, -100, 800, 600}};

TEST(ControllerTest, StartsAtTheMiddleOfTheFirstDisplay) {
  const Controller one(kOneArea);
  EXPECT_EQ(one.x(), 820);
  EXPECT_EQ(one.y(), 500);
  const Controller none({});
  EXPECT_EQ(none.x(), 0);
  EXPECT_EQ(none.y(), 0);
}

TEST(ControllerTest, TurnsMessagesIntoActions) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    std::string_view what;
    std::vector<Area> areas;
    std::vector<FromViewer> messages;
    std::vector<Act> acts;
  } cases[] = {
      {"a move is clamped to its display",
       kOneArea,
       {from::Move{0, 1.7, -0.2}},
       {act::Move{false, 0, kNone, 1540, 50}}},
      {"a move picks its display",
       kTwoAreas,
       {from::Move{1, 0.5, 0.25}},
       {act::Move{false, 0, kNone, 1400, 50}}},
      {"a fraction that is not a number is 0",
       kOneArea,
       {from::Move{0, nan, 1}},
       {act::Move{false, 0, kNone, 100, 950}}},
      {"a display beyond the last leaves the pointer where it was",
       kTwoAreas,
       {from::Move{0, 0.1, 0.2}, from::Move{2, 0.9, 0.9}, from::Button{0, true, 1}},
       {act::Move{false, 0, kNone, 100, 100}, act::Button{0, 1, true, kNone, 100, 100}}},
      {"no displays: no moves",
       {},
       {from::Move{0, 0.5, 0.5}, from::Button{2, true, 2}},
       {act::Button{2, 2, true, kNone, 0, 0}}},
      {"a second press and the release of a button that is up give nothing",
       kOneArea,
       {from::Button{0, true, 1}, from::Button{0, true, 1}, from::Button{1, false, 1},
        from::Button{0, false, 2}, from::Button{3, true, 1}},
       {act::Button{0, 1, true, kNone, 820, 500}, act::Button{0, 2, false, kNone, 820, 500}}},
      {"a drag carries the first held button: left, middle, right",
       kOneArea,
       {from::Button{2, true, 1}, from::Move{0, 0, 0}, from::Button{1, true, 1},
        from::Move{0, 1, 1}, from::Button{0, true, 1}, from::Move{0, 0, 1},
        from::Button{0, false, 1}, from::Button{1, false, 1}, from::Button{2, false, 1},
        from::Move{0, 1, 0}},
       {act::Button{2, 1, true, kNone, 820, 500}, act::Move{true, 2, kNone, 100, 50},
        act::Button{1, 1, true, kNone, 100, 50}, act::Move{true, 1, kNone, 1540, 950},
        act::Button{0, 1, true, kNone, 1540, 950}, act::Move{true, 0, kNone, 100, 950},
        act::Button{0, 1, false, kNone, 100, 950}, act::Button{1, 1, false, kNone, 100, 950},
        act::Button{2, 1, false, kNone, 100, 950}, act::Move{false, 0, kNone, 1540, 50}}},
      {"the wheel rounds halves away from zero and stops at 10,000",
       kOneArea,
       {from::Wheel{0, 120.5}, from::Wheel{-0.5, -0.5}, from::Wheel{0.49, -1.5},
        from::Wheel{-1e9, 1e9}, from::Wheel{10000.4, -10000.5}, from::Wheel{nan, 3},
        from::Wheel{-std::numeric_limits<double>::infinity(), 0}},
       {act::Scroll{0, 121, kNone}, act::Scroll{-1, -1, kNone}, act::Scroll{0, -2, kNone},
        act::Scroll{-10000, 10000, kNone}, act::Scroll{10000, -10000, kNone},
        act::Scroll{0, 3, kNone}, act::Scroll{-10000, 0, kNone}}},
      {"keys are named exactly; a held key repeats",
       kOneArea,
       {from::Key{"keya", true}, from::Key{"KeyA ", true}, from::Key{"KeyA", true},
        from::Key{"KeyA", true}, from::Key{"KeyA", false}, from::Key{"KeyA", false}},
       {act::Key{true, kNone, key("KeyA")}, act::Key{true, kNone, key("KeyA")},
        act::Key{false, kNone, key("KeyA")}}},
      {"a modifier carries its own flag when pressed, not when released",
       kOneArea,
       {from::Key{"MetaLeft", true}, from::Key{"KeyC", true}, from::Key{"MetaLeft", false},
        from::Key{"KeyC", false}},
       {act::Key{true, kMeta, key("MetaLeft")}, act::Key{true, kMeta, key("KeyC")},
        act::Key{false, kNone, key("MetaLeft")}, act::Key{false, kNone, key("KeyC")}}},
      {"every held class sets its flag; CapsLock sets none",
       kOneArea,
       {from::Key{"CapsLock", true}, from::Key{"ShiftRight", true}, from::Key{"ControlLeft", true},
        from::Key{"AltRight", true}, from::Wheel{1, 1}, from::Move{0, 0, 0},
        from::Button{0, true, 3}},
       {act::Key{true, kNone, key("CapsLock")}, act::Key{true, kShift, key("ShiftRight")},
        act::Key{true, {.shift = true, .control = true}, key("ControlLeft")},
        act::Key{true, {.shift = true, .control = true, .alt = true}, key("AltRight")},
        act::Scroll{1, 1, {.shift = true, .control = true, .alt = true}},
        act::Move{false, 0, {.shift = true, .control = true, .alt = true}, 100, 50},
        act::Button{0, 3, true, {.shift = true, .control = true, .alt = true}, 100, 50}}},
      {"one shift key up leaves the other's flag",
       kOneArea,
       {from::Key{"ShiftLeft", true}, from::Key{"ShiftRight", true}, from::Key{"ShiftLeft", false}},
       {act::Key{true, kShift, key("ShiftLeft")}, act::Key{true, kShift, key("ShiftRight")},
        act::Key{false, kShift, key("ShiftLeft")}}},
      {"text is typed as given; empty text and other messages give nothing",
       kOneArea,
       {from::Text{""}, from::Text{"h\xc3\xa9llo"}, from::Clip{"x"}, from::File{"a", 1},
        from::Pick{}, from::Got{1}, from::Cancel{}, from::Data{{1}}, from::Bye{}},
       {act::Text{"h\xc3\xa9llo"}}},
  };
  for (const auto& c : cases) {
    Controller controller(c.areas);
    EXPECT_EQ(run(controller, c.messages), c.acts) << c.what;
  }
}

TEST(ControllerTest, ReleasesButtonsThenKeysLastPressedFirst) {
  Controller controller(kOneArea);
  (void)run(controller,
            {from::Button{2, true, 1}, from::Button{0, true, 2}, from::Key{"ShiftLeft", true},
             from::Key{"KeyA", true}, from::Key{"ShiftLeft", true}, from::Move{0, 0, 0}});
  const std::vector<Act> released{
      act::Button{0, 1, false, kShift, 100, 50},
      act::Button{2, 1, false, kShift, 100, 50},
      act::Key{false, kShift, key("KeyA")},
      act::Key{false, kNone, key("ShiftLeft")},
  };
  EXPECT_EQ(controller.release_all(), released);
  // Nothing is left held: a second release lifts nothing and a move is no drag.
  EXPECT_EQ(controller.release_all(), std::vector<Act>{});
  const std::vector<Act> no_drag{act::Move{false, 0, kNone, 1540, 950}};
  EXPECT_EQ(controller.handle(from::Move{0, 1, 1}), no_drag);
  EXPECT_EQ(controller.handle(from::Key{"KeyA", false}), std::vector<Act>{});
}

}  // namespace
}  // namespace vemlar::remote::control
