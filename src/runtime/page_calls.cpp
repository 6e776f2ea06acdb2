#include "runtime/page_calls.h"

#include <fmt/core.h>

#include "runtime/autostart.h"
#include "runtime/permissions.h"

namespace vemlar::runtime {
namespace {

using platform::Shell;
using platform::WindowGeometry;

struct SizeArguments {
  double width = 0;
  double height = 0;

  static constexpr auto json_record() {
    return json::record(json::field("width", &SizeArguments::width),
                        json::field("height", &SizeArguments::height));
  }
};

struct PositionArguments {
  double x = 0;
  double y = 0;

  static constexpr auto json_record() {
    return json::record(json::field("x", &PositionArguments::x),
                        json::field("y", &PositionArguments::y));
  }
};

struct EventArguments {
  std::string event;
  json::Value payload;

  static constexpr auto json_record() {
    return json::record(json::field("event", &EventArguments::event),
                        json::defaulted("payload", &EventArguments::payload));
  }
};

struct NotificationArguments {
  std::string title;
  std::string body;

  static constexpr auto json_record() {
    return json::record(json::field("title", &NotificationArguments::title),
                        json::defaulted("body", &NotificationArguments::body));
  }
};

json::Value to_json(platform::Point point) { return {{"x", point.x}, {"y", point.y}}; }

json::Value to_json(platform::Size size) {
  return {{"width", size.width}, {"height", size.height}};
}

json::Value to_json(const platform::Rect& rect) {
  return {{"position", to_json(rect.position)}, {"size", to_json(rect.size)}};
}

json::Value to_json(const std::optional<platform::Monitor>& monitor) {
  if (!monitor) return nullptr;
  json::Value value = to_json(monitor->bounds);
  value["workArea"] = to_json(monitor->work_area);
  value["scaleFactor"] = monitor->scale_factor;
  return value;
}

json::Value to_json(double number) { return number; }

template <auto Member>
CommandResult<json::Value> read_geometry(Caller caller) {
  const auto geometry = caller.app.shell.geometry(caller.window);
  if (!geometry) return core::fail("the window is gone");
  return CommandResult<json::Value>(tl::in_place, to_json((*geometry).*Member));
}

template <void (Shell::*Operation)(std::string_view)>
CommandResult<> act_on_window(Caller caller) {
  (caller.app.shell.*Operation)(caller.window);
  return {};
}

template <bool Enabled>
CommandResult<> set_autostart(Caller caller) {
  return autostart::set(caller.app, Enabled).map_error([](autostart::Error error) {
    return std::string(text(error));
  });
}

}  // namespace

void register_shell_operations(CommandRegistry& commands) {
  commands.add("event:listen", [](Caller caller, EventArguments arguments) {
    caller.app.shell.subscribe(caller.window, arguments.event);
    return CommandResult<>();
  });
  commands.add("event:emit", [](Caller caller, EventArguments arguments) {
    caller.app.shell.emit(arguments.event, arguments.payload);
    return CommandResult<>();
  });

  commands.add("window:scale_factor", read_geometry<&WindowGeometry::scale_factor>);
  commands.add("window:inner_size", read_geometry<&WindowGeometry::inner_size>);
  commands.add("window:outer_position", read_geometry<&WindowGeometry::outer_position>);
  commands.add("window:current_monitor", read_geometry<&WindowGeometry::monitor>);
  commands.add("window:set_size", [](Caller caller, SizeArguments size) {
    caller.app.shell.set_size(caller.window, {size.width, size.height});
    return CommandResult<>();
  });
  commands.add("window:set_position", [](Caller caller, PositionArguments position) {
    caller.app.shell.set_position(caller.window, {position.x, position.y});
    return CommandResult<>();
  });
  commands.add("window:start_dragging", act_on_window<&Shell::start_dragging>);
  commands.add("window:center", act_on_window<&Shell::centre>);
  commands.add("window:close", act_on_window<&Shell::close>);

  commands.add("autostart:enable", set_autostart<true>);
  commands.add("autostart:disable", set_autostart<false>);
  commands.add("autostart:is_enabled",
               [](Caller caller) { return CommandResult<bool>(autostart::enabled(caller.app)); });
  commands.add("notification:show", [](Caller caller, NotificationArguments arguments) {
    caller.app.notifier.show(arguments.title, arguments.body);
    return CommandResult<>();
  });
}

void answer_page(Application& app, platform::PageCall call) {
  if (!permissions::allows(call.window, call.command)) {
    return call.reply(core::fail(fmt::format("{} is not allowed in this window", call.command)));
  }
  app.commands.dispatch(app, std::move(call));
}

}  // namespace vemlar::runtime
