#include "remote/input.h"

#include <cmath>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/text.h"

namespace vemlar::remote::input {
namespace {

// A step below a pixel would post thousands of clicks for one turn of a wheel.
constexpr double kMinWheelStep = 1;

// The X buttons of the wheel's clicks: up, down, left, right.
constexpr unsigned kWheelUp = 4;
constexpr unsigned kWheelDown = 5;
constexpr unsigned kWheelLeft = 6;
constexpr unsigned kWheelRight = 7;

void click(platform::InputPoster& desk, unsigned x_button) {
  desk.button(x_button, true);
  desk.button(x_button, false);
}

// Posts a click for every whole step in `pending`, keeping the rest for the next scroll.
void wheel(platform::InputPoster& desk, double& pending, int32_t pixels, double step,
           unsigned forward, unsigned back) {
  pending += pixels;
  for (; pending >= step; pending -= step) click(desk, forward);
  for (; pending <= -step; pending += step) click(desk, back);
}

}  // namespace

Poster::Poster(std::unique_ptr<platform::InputPoster> desk, double wheel_step)
    : desk_(std::move(desk)),
      wheel_step_(std::isfinite(wheel_step) && wheel_step >= kMinWheelStep ? wheel_step
                                                                           : kWheelStep) {}

bool Poster::granted() { return desk_ != nullptr && desk_->available(); }

void Poster::post(const control::Act& action) {
  if (desk_ == nullptr) return;
  platform::InputPoster& desk = *desk_;
  std::visit(
      [&](const auto& act) {
        using A = std::decay_t<decltype(act)>;
        if constexpr (std::is_same_v<A, control::act::Move>) {
          // A drag is the motion itself: the button is already down on the X server.
          desk.move_to({act.x, act.y});
        } else if constexpr (std::is_same_v<A, control::act::Button>) {
          // X clients count clicks by their timing, and held modifiers are pressed keys, so
          // neither the click count nor the flags are posted.
          if (act.button <= 2) desk.button(act.button + 1u, act.down);
        } else if constexpr (std::is_same_v<A, control::act::Scroll>) {
          // The viewer's positive dy scrolls down, its positive dx to the right.
          wheel(desk, wheel_y_, act.dy, wheel_step_, kWheelDown, kWheelUp);
          wheel(desk, wheel_x_, act.dx, wheel_step_, kWheelRight, kWheelLeft);
        } else if constexpr (std::is_same_v<A, control::act::Key>) {
          if (act.key != nullptr) desk.key(act.key->xkb, act.key->evdev, act.down);
        } else if constexpr (std::is_same_v<A, control::act::Text>) {
          std::string_view rest = act.text;
          while (!rest.empty()) {
            const std::string_view before = rest;
            const char32_t scalar = core::pop_scalar(rest);
            // A broken sequence is skipped rather than typed as a replacement character.
            if (scalar == core::kReplacementCharacter &&
                before.substr(0, before.size() - rest.size()) != "\uFFFD") {
              continue;
            }
            if (!desk.type(scalar)) ++untyped_;
          }
        }
      },
      action);
}

}  // namespace vemlar::remote::input
