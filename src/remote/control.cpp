#include "remote/control.h"

#include <algorithm>
#include <cmath>

namespace vemlar::remote::control {
namespace {

constexpr double kMaxScroll = 10'000;

// Within [0, 1]; not a number counts as 0.
double fraction(double value) {
  if (std::isnan(value)) return 0;
  return std::clamp(value, 0.0, 1.0);
}

int32_t scroll_step(double pixels) {
  if (std::isnan(pixels)) return 0;
  // std::round takes halves away from zero.
  return static_cast<int32_t>(std::round(std::clamp(pixels, -kMaxScroll, kMaxScroll)));
}

Modifiers modifiers_of(const std::vector<const keys::Key*>& held_keys) {
  Modifiers held;
  for (const keys::Key* key : held_keys) {
    switch (key->key_class) {
      case keys::KeyClass::Shift:
        held.shift = true;
        break;
      case keys::KeyClass::Control:
        held.control = true;
        break;
      case keys::KeyClass::Alt:
        held.alt = true;
        break;
      case keys::KeyClass::Meta:
        held.meta = true;
        break;
      case keys::KeyClass::None:
        break;
    }
  }
  return held;
}

template <typename... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// clang 14 does not deduce an aggregate's arguments by itself.
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

Controller::Controller(std::vector<Area> areas) : areas_(std::move(areas)) {
  if (!areas_.empty()) {
    const Area& first = areas_.front();
    x_ = first.x + first.width * 0.5;
    y_ = first.y + first.height * 0.5;
  }
}

std::vector<Act> Controller::handle(const wire::FromViewer& message) {
  // Taken after each update, so a modifier's own press carries its flag and its release does not.
  const auto modifiers = [this] { return modifiers_of(held_keys_); };
  return std::visit(
      Overloaded{
          [&](const wire::from::Move& move) -> std::vector<Act> {
            if (move.d >= areas_.size()) return {};
            const Area& area = areas_[move.d];
            x_ = area.x + area.width * fraction(move.x);
            y_ = area.y + area.height * fraction(move.y);
            act::Move result{.modifiers = modifiers(), .x = x_, .y = y_};
            const auto held = std::find(held_buttons_.begin(), held_buttons_.end(), true);
            if (held != held_buttons_.end()) {
              result.drag = true;
              result.button = static_cast<uint8_t>(held - held_buttons_.begin());
            }
            return {result};
          },
          [&](const wire::from::Button& button) -> std::vector<Act> {
            if (button.b >= held_buttons_.size() || held_buttons_[button.b] == button.down) {
              return {};
            }
            held_buttons_[button.b] = button.down;
            return {act::Button{.button = button.b,
                                .clicks = button.n,
                                .down = button.down,
                                .modifiers = modifiers(),
                                .x = x_,
                                .y = y_}};
          },
          [&](const wire::from::Wheel& wheel) -> std::vector<Act> {
            return {act::Scroll{scroll_step(wheel.dx), scroll_step(wheel.dy), modifiers()}};
          },
          [&](const wire::from::Key& key) -> std::vector<Act> {
            const keys::Key* row = keys::find(key.code);
            if (row == nullptr) return {};
            const auto same_name = [&](const keys::Key* held) { return held->name == row->name; };
            const bool held = std::any_of(held_keys_.begin(), held_keys_.end(), same_name);
            if (key.down) {
              // Pressed again while held: the browser's auto-repeat.
              if (!held) held_keys_.push_back(row);
            } else {
              if (!held) return {};
              std::erase_if(held_keys_, same_name);
            }
            return {act::Key{.down = key.down, .modifiers = modifiers(), .key = row}};
          },
          [&](const wire::from::Text& text) -> std::vector<Act> {
            if (text.s.empty()) return {};
            return {act::Text{text.s}};
          },
          [](const auto&) -> std::vector<Act> { return {}; },
      },
      message);
}

std::vector<Act> Controller::release_all() {
  std::vector<Act> released;
  for (uint8_t button = 0; button < held_buttons_.size(); ++button) {
    if (!held_buttons_[button]) continue;
    for (Act& act : handle(wire::from::Button{.b = button, .down = false, .n = 1})) {
      released.push_back(std::move(act));
    }
  }
  while (!held_keys_.empty()) {
    const std::string_view name = held_keys_.back()->name;
    for (Act& act : handle(wire::from::Key{.code = std::string(name), .down = false})) {
      released.push_back(std::move(act));
    }
  }
  return released;
}

}  // namespace vemlar::remote::control
