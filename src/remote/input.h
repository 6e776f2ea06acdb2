#pragma once

#include <memory>

#include "platform/remote_desk.h"
#include "remote/post.h"

namespace vemlar::remote::input {

inline constexpr double kWheelStep = 50;  // Pixels of scrolling per wheel click.

// Carries the controller's actions out through the desktop's poster: X buttons, wheel clicks from
// scrolled pixels, keys by XKB name and text per character.
class Poster : public Post {
 public:
  explicit Poster(std::unique_ptr<platform::InputPoster> desk, double wheel_step = kWheelStep);
  [[nodiscard]] bool granted() override;  // The desktop's poster is available.
  void post(const control::Act& action) override;
  // Characters the desktop could not type: a layout without them is not worked around.
  [[nodiscard]] uint64_t untyped() const override { return untyped_; }

 private:
  std::unique_ptr<platform::InputPoster> desk_;
  double wheel_step_;
  double wheel_x_ = 0;  // Scrolled pixels not yet posted as a click.
  double wheel_y_ = 0;
  uint64_t untyped_ = 0;
};

}  // namespace vemlar::remote::input
