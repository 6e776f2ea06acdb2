#pragma once

#include <array>
#include <string>
#include <variant>
#include <vector>

#include "remote/keys.h"
#include "remote/wire.h"

// The viewer's input as this session's state sees it: where the pointer is and what is held.
namespace vemlar::remote::control {

// One display, in pixels of the whole screen.
struct Area {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Area&) const = default;
};

struct Modifiers {
  bool shift = false;
  bool control = false;
  bool alt = false;
  bool meta = false;
  bool operator==(const Modifiers&) const = default;
};

namespace act {
struct Move {
  bool drag = false;
  uint8_t button = 0;  // When dragging: 0 left, 1 middle, 2 right.
  Modifiers modifiers;
  double x = 0;
  double y = 0;
  bool operator==(const Move&) const = default;
};
struct Button {
  uint8_t button = 0;
  uint8_t clicks = 1;
  bool down = false;
  Modifiers modifiers;
  double x = 0;
  double y = 0;
  bool operator==(const Button&) const = default;
};
struct Scroll {
  int32_t dx = 0;
  int32_t dy = 0;
  Modifiers modifiers;
  bool operator==(const Scroll&) const = default;
};
struct Key {
  bool down = false;
  Modifiers modifiers;
  const keys::Key* key = nullptr;  // A row of keys::KEYS.
  bool operator==(const Key&) const = default;
};
struct Text {
  std::string text;
  bool operator==(const Text&) const = default;
};
}  // namespace act

using Act = std::variant<act::Move, act::Button, act::Scroll, act::Key, act::Text>;

class Controller {
 public:
  explicit Controller(std::vector<Area> areas);

  // At most one action; messages that are not input give none.
  [[nodiscard]] std::vector<Act> handle(const wire::FromViewer& message);
  // Lifts every held button (left, middle, right), then every held key, last pressed first.
  [[nodiscard]] std::vector<Act> release_all();

  [[nodiscard]] double x() const { return x_; }
  [[nodiscard]] double y() const { return y_; }

 private:
  std::vector<Area> areas_;
  std::vector<const keys::Key*> held_keys_;  // In press order.
  double x_ = 0;
  double y_ = 0;
  std::array<bool, 3> held_buttons_{};
};

}  // namespace vemlar::remote::control
