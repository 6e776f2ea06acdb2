#include "platform/fake/fake_shell.h"

namespace vemlar::platform {

FakeShell::State FakeShell::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void FakeShell::change(const std::function<void(State&)>& change) {
  std::lock_guard lock(mutex_);
  change(state_);
}

void FakeShell::with_window(std::string_view label, const std::function<void(Window&)>& use) {
  std::lock_guard lock(mutex_);
  if (const auto found = state_.windows.find(label); found != state_.windows.end()) {
    use(found->second);
  }
}

Size FakeShell::physical_size(const Window& window) const {
  const double scale = state_.monitors.empty() ? 1 : state_.monitors[0].scale_factor;
  return {window.size.width * scale, window.size.height * scale};
}

core::Result<void, std::string> FakeShell::create_window(const WindowSpec& spec) {
  std::lock_guard lock(mutex_);
  if (state_.create_error) return core::fail(*state_.create_error);
  const Window window{.spec = spec,
                      .size = spec.size,
                      .visible = spec.visible,
                      .always_on_top = spec.always_on_top};
  if (!state_.windows.emplace(spec.label, window).second) return core::fail("label in use");
  if (spec.visible && spec.focused) state_.focused = spec.label;
  return {};
}

bool FakeShell::has_window(std::string_view label) { return state().windows.contains(label); }

bool FakeShell::is_visible(std::string_view label) {
  bool visible = false;
  with_window(label, [&](Window& window) { visible = window.visible; });
  return visible;
}

std::optional<WindowGeometry> FakeShell::geometry(std::string_view label) {
  std::optional<WindowGeometry> geometry;
  with_window(label, [&](Window& window) {
    geometry = {.outer_position = window.position, .inner_size = physical_size(window)};
    if (state_.monitors.empty()) return;
    geometry->monitor = state_.monitors[0];
    geometry->scale_factor = state_.monitors[0].scale_factor;
  });
  return geometry;
}

std::vector<Monitor> FakeShell::monitors() { return state().monitors; }

std::vector<std::string> FakeShell::windows_with_prefix(std::string_view prefix) {
  std::vector<std::string> labels;
  for (const auto& [label, window] : state().windows) {
    if (label.starts_with(prefix)) labels.push_back(label);
  }
  return labels;
}

bool FakeShell::is_minimised(std::string_view label) {
  bool minimised = false;
  with_window(label, [&](Window& window) { minimised = window.minimised; });
  return minimised;
}

std::optional<Monitor> FakeShell::monitor_of(std::string_view label) {
  const auto found = geometry(label);
  if (!found) return std::nullopt;
  return found->monitor;
}

bool FakeShell::is_focused(std::string_view label) {
  std::lock_guard lock(mutex_);
  return !label.empty() && state_.focused == label && state_.windows.contains(label);
}

void FakeShell::show(std::string_view label) {
  with_window(label, [](Window& window) { window.visible = true; });
}

void FakeShell::hide(std::string_view label) {
  with_window(label, [&](Window& window) {
    window.visible = false;
    if (state_.focused == label) state_.focused.clear();
  });
}

void FakeShell::focus(std::string_view label) {
  with_window(label, [&](Window& window) {
    if (!window.visible) return;
    window.minimised = false;
    state_.focused = label;
  });
}

void FakeShell::close(std::string_view label) {
  if (!has_window(label)) return;
  if (events_.close_requested && !events_.close_requested(label)) return;
  hide(label);
  change([&](State& state) { state.windows.erase(std::string(label)); });
}

void FakeShell::destroy(std::string_view label) {
  hide(label);
  change([&](State& state) { state.windows.erase(std::string(label)); });
}

void FakeShell::unminimise(std::string_view label) {
  with_window(label, [](Window& window) { window.minimised = false; });
}

void FakeShell::set_always_on_top(std::string_view label, bool on) {
  with_window(label, [on](Window& window) { window.always_on_top = on; });
}

core::Result<void, std::string> FakeShell::open_uri(std::string_view uri) {
  std::lock_guard lock(mutex_);
  if (state_.open_error) return core::fail(*state_.open_error);
  state_.opened.emplace_back(uri);
  return {};
}

void FakeShell::set_size(std::string_view label, Size size) {
  with_window(label, [&](Window& window) { window.size = size; });
}

void FakeShell::set_position(std::string_view label, Point position) {
  with_window(label, [&](Window& window) { window.position = position; });
}

void FakeShell::centre(std::string_view label) {
  with_window(label, [&](Window& window) {
    if (state_.monitors.empty()) return;
    window.position = centred_in(state_.monitors[0].work_area, physical_size(window));
  });
}

void FakeShell::start_dragging(std::string_view label) {
  with_window(label, [](Window& window) { window.dragged = true; });
}

void FakeShell::subscribe(std::string_view label, std::string_view event) {
  with_window(label, [&](Window& window) { window.subscriptions.emplace(event); });
}

void FakeShell::emit(std::string_view event, const json::Value& payload) {
  change([&](State& state) { state.emitted.push_back({std::string(event), payload}); });
}

void FakeShell::exit(int code) {
  change([&](State& state) { state.exit_code = code; });
}

void FakeShell::restart() {
  change([](State& state) { state.restart_requested = true; });
}

}  // namespace vemlar::platform
