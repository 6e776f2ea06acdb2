#pragma once

#include <array>
#include <cstdint>

#include "runtime/application.h"

// The clock window "main", which is only ever shown or hidden. Callable from any thread.
namespace vemlar::runtime {

// In percent of 225 x 100 points.
inline constexpr std::array<uint32_t, 9> kClockScales = {40, 50, 60, 80, 100, 125, 150, 200, 250};

// Shows it and gives it the focus.
void reveal(Application& app);
// Shows it and leaves the focus where it is.
void show_clock(Application& app);

[[nodiscard]] bool clock_visible(Application& app);
void set_clock_visible(Application& app, bool visible);

// The scale nearest to the window's width.
[[nodiscard]] uint32_t clock_scale(Application& app);
// False, with nothing changed, unless `percent` is one of the scales. Shows a hidden window.
[[nodiscard]] bool set_clock_scale(Application& app, uint32_t percent);

// Hides it, and the first time ever tells the person that the agent keeps running.
void hide_to_tray(Application& app);

}  // namespace vemlar::runtime
