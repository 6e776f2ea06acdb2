#pragma once

#include <map>
#include <mutex>
#include <set>

#include "platform/shell.h"

namespace vemlar::platform {

class FakeShell final : public Shell {
 public:
  struct Window {
    WindowSpec spec;
    Size size;
    Point position;
    bool visible = false;
    bool dragged = false;
    bool minimised = false;
    bool always_on_top = false;
    std::set<std::string, std::less<>> subscriptions;
  };

  struct Event {
    std::string name;
    json::Value payload;

    bool operator==(const Event&) const = default;
  };

  struct State {
    // Every window is on the first.
    std::vector<Monitor> monitors = {
        {.bounds = {{0, 0}, {1280, 800}}, .work_area = {{0, 0}, {1280, 800}}, .primary = true}};
    std::optional<std::string> create_error;
    std::map<std::string, Window, std::less<>> windows;
    std::string focused;  // A label; empty for none.
    std::vector<Event> emitted;
    std::optional<std::string> open_error;
    std::vector<std::string> opened;  // Links, in order.
    std::optional<int> exit_code;
    bool restart_requested = false;
  };

  [[nodiscard]] State state() const;
  void change(const std::function<void(State&)>& change);
  // For raising an event as the desktop would.
  [[nodiscard]] const ShellEvents& events() const { return events_; }

  void set_events(ShellEvents events) override { events_ = std::move(events); }
  core::Result<void, std::string> create_window(const WindowSpec& spec) override;
  bool has_window(std::string_view label) override;
  bool is_visible(std::string_view label) override;
  std::optional<WindowGeometry> geometry(std::string_view label) override;
  std::vector<Monitor> monitors() override;
  std::vector<std::string> windows_with_prefix(std::string_view prefix) override;
  bool is_minimised(std::string_view label) override;
  std::optional<Monitor> monitor_of(std::string_view label) override;
  bool is_focused(std::string_view label) override;
  void show(std::string_view label) override;
  void hide(std::string_view label) override;
  void focus(std::string_view label) override;
  void close(std::string_view label) override;
  void destroy(std::string_view label) override;
  void unminimise(std::string_view label) override;
  void set_always_on_top(std::string_view label, bool on) override;
  core::Result<void, std::string> open_uri(std::string_view uri) override;
  void set_size(std::string_view label, Size size) override;
  void set_position(std::string_view label, Point position) override;
  void centre(std::string_view label) override;
  void start_dragging(std::string_view label) override;
  void subscribe(std::string_view label, std::string_view event) override;
  void emit(std::string_view event, const json::Value& payload) override;
  void exit(int code) override;
  void restart() override;

 private:
  void with_window(std::string_view label, const std::function<void(Window&)>& use);
  [[nodiscard]] Size physical_size(const Window& window) const;

  mutable std::mutex mutex_;
  State state_;
  ShellEvents events_;
};

}  // namespace vemlar::platform
