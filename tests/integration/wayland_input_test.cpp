// Remote control's input and clipboard on GNOME's Wayland desktop, on two monitors: mutter's poster
// moves the shell's pointer, clicks and types into a native Wayland GTK entry, drops what the
// keyboard layout cannot type, lives through a click on the agent's tray icon, and the agent's
// clipboard (an X one, through Xwayland) crosses to and from that entry.

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "core/json.h"
#include "integration/agent.h"
#include "integration/desktops.h"
#include "integration/screen.h"
#include "platform/linux/gtk_clipboard.h"
#include "platform/linux/mutter_input_poster.h"
#include "remote/input.h"
#include "remote/keys.h"
#include "testing/entry.h"
#include "testing/process.h"

namespace vemlar {
namespace {

using test::eventually;

platform::Point centre(const platform::Rect& rect) {
  return {rect.position.x + rect.size.width / 2, rect.position.y + rect.size.height / 2};
}

// Runs what GTK's loop has to do, for a clipboard that this process owns.
void serve_gtk() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

class WaylandInputTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!gnome_.started() && gnome_.impossible_here()) GTEST_SKIP() << gnome_.output();
    ASSERT_TRUE(gnome_.started()) << gnome_.output();
    monitors_ = gnome_.monitors();
    ASSERT_EQ(monitors_.size(), 2u);
  }

  // Where the shell's pointer is.
  std::optional<platform::Point> pointer() const {
    const auto at = gnome_.eval("global.get_pointer().slice(0, 2)");
    if (!at || !at->is_array() || at->size() != 2) return std::nullopt;
    return platform::Point{(*at)[0].get<double>(), (*at)[1].get<double>()};
  }

  // A native Wayland GTK entry that prints its text after every change, moved to `monitor`.
  std::unique_ptr<test::Process> wayland_entry(const std::string& title, size_t monitor) {
    auto entry = std::make_unique<test::Process>(
        std::vector<std::string>{test::program_path("test_entry"), title},
        test::Process::Environment{{"GDK_BACKEND", "wayland"}});
    const platform::Point to{monitors_[monitor].position.x + 200,
                             monitors_[monitor].position.y + 200};
    // A Wayland window cannot place itself; the shell moves it.
    EXPECT_TRUE(eventually([&] {
      const auto frame = gnome_.eval(fmt::format(R"((() => {{
        const window = global.get_window_actors().map((a) => a.get_meta_window())
          .find((w) => w.get_title() === {});
        if (!window) return null;
        window.move_frame(true, {}, {});
        const r = window.get_frame_rect();
        return [r.x, r.y, window.get_client_type()];
      }})())",
                                                 json::write(title), to.x, to.y));
      return frame && *frame == json::Value({to.x, to.y, 0});
    })) << entry->output();
    return entry;
  }

  // A click into the middle of the entry's window, which gives it the keyboard. The test desktop
  // has no keyboard but the input session's, so, like a person who waits for the caret, it types
  // only once the program itself holds that keyboard.
  void click_into(platform::InputPoster& poster, const std::string& title,
                  const test::Process& entry) {
    const auto frame = gnome_.frame_of(title);
    ASSERT_TRUE(frame);
    poster.move_to(centre(*frame));
    poster.button(1, true);
    poster.button(1, false);
    ASSERT_TRUE(eventually([&] { return gnome_.has_focus(title); }));
    ASSERT_TRUE(eventually([&] { return test::entry_has_keyboard(entry.output()); }))
        << entry.output();
  }

  static void press(platform::InputPoster& poster, const std::vector<std::string_view>& codes) {
    for (const std::string_view code : codes) {
      const remote::keys::Key* key = remote::keys::find(code);
      ASSERT_NE(key, nullptr) << code;
      poster.key(key->xkb, key->evdev, true);
    }
    for (auto code = codes.rbegin(); code != codes.rend(); ++code) {
      const remote::keys::Key* key = remote::keys::find(*code);
      poster.key(key->xkb, key->evdev, false);
    }
  }

  // Whether the entry's text is `text`, serving the clipboard meanwhile.
  static bool shows(test::Process& entry, const std::string& text) {
    return eventually([&] {
      serve_gtk();
      return test::entry_text(entry.output()) == text;
    });
  }

  test::GnomeWayland gnome_{{.second_monitor = true}};
  std::vector<platform::Rect> monitors_;
};

TEST_F(WaylandInputTest, ThePointerGoesWhereAskedOnEitherMonitorAndToTheNearestEdgeOffThem) {
  platform::MutterInputPoster poster;
  ASSERT_TRUE(poster.available());
  struct Case {
    platform::Point asked;
    platform::Point lands;
  };
  const Case cases[] = {
      {{100, 200}, {100, 200}},      // The first monitor.
      {{2020, 300}, {2020, 300}},    // The second, right of it.
      {{1919, 1079}, {1919, 1079}},  // The first one's last pixel.
      {{2500, 1060}, {2500, 1023}},  // Below the shorter second one: its bottom edge.
      {{-50, -50}, {0, 0}},          // Off every monitor.
      {{9000, 5000}, {3199, 1023}},
  };
  for (const Case& c : cases) {
    poster.move_to(c.asked);
    EXPECT_TRUE(eventually([&] { return pointer() == c.lands; }))
        << c.asked.x << "," << c.asked.y << " went to "
        << json::write(gnome_.eval("global.get_pointer()").value_or(nullptr));
  }
  EXPECT_EQ(poster.sessions_started(), 1u);
}

// X's wheel buttons 4 to 7 scroll up, down, left and right, one step for each press.
TEST_F(WaylandInputTest, TheWheelButtonsScrollEachWayOneStepAPress) {
  ASSERT_EQ(gnome_.eval(R"((() => {
    const Clutter = imports.gi.Clutter;
    global._scrolled = [];
    global.stage.connect("captured-event", (actor, event) => {
      if (event.type() === Clutter.EventType.SCROLL &&
          event.get_scroll_direction() !== Clutter.ScrollDirection.SMOOTH) {
        global._scrolled.push(["up", "down", "left", "right"][event.get_scroll_direction()]);
      }
      return Clutter.EVENT_PROPAGATE;
    });
    return true;
  })())"),
            json::Value(true));
  platform::MutterInputPoster poster;
  poster.move_to({960, 540});
  for (const unsigned button : {4u, 5u, 5u, 6u, 7u}) {
    poster.button(button, true);
    poster.button(button, false);
  }
  const json::Value all = {"up", "down", "down", "left", "right"};
  EXPECT_TRUE(eventually([&] { return gnome_.eval("global._scrolled") == all; }))
      << json::write(gnome_.eval("global._scrolled").value_or(nullptr));
}

// The first character of a session arrives, by key and by text, in a Wayland window on either
// monitor; the layout's characters are typed, the others dropped and counted.
TEST_F(WaylandInputTest, KeysAndTextReachAWaylandEntryOnEitherMonitorFirstCharacterIncluded) {
  for (size_t monitor = 0; monitor < 2; ++monitor) {
    SCOPED_TRACE(monitor);
    const std::string title = fmt::format("Wayland entry {}", monitor);
    const auto entry = wayland_entry(title, monitor);
    auto poster = std::make_unique<platform::MutterInputPoster>();
    platform::MutterInputPoster& desk = *poster;
    remote::input::Poster input(std::move(poster));
    ASSERT_TRUE(input.granted());
    ASSERT_NO_FATAL_FAILURE(click_into(desk, title, *entry));
    if (monitor == 0) {
      press(desk, {"KeyH"});
      press(desk, {"ShiftLeft", "KeyI"});
      input.post(remote::control::act::Text{" there, A-Z!"});
      EXPECT_TRUE(shows(*entry, "hI there, A-Z!")) << entry->output();
    } else {
      input.post(remote::control::act::Text{"W\u00e9\u263a\u00fcx"});
      press(desk, {"Digit2"});
      EXPECT_TRUE(shows(*entry, "Wx2")) << entry->output();
    }
    EXPECT_EQ(input.untyped(), monitor == 0 ? 0u : 3u);
  }
}

// The shell's "Stop Screen Sharing" button, which it shows in the top bar while mutter's input
// session runs, left of the tray icons; nothing while it is hidden.
std::optional<platform::Point> stop_sharing_button(const test::GnomeWayland& gnome) {
  const auto at = gnome.eval(R"((() => {
    const button = Main.panel.statusArea.screenSharing;
    if (!button?.visible || !button.is_mapped()) return null;
    const [x, y] = button.get_transformed_position();
    const [width, height] = button.get_transformed_size();
    return width > 0 ? [Math.round(x + width / 2), Math.round(y + height / 2)] : null;
  })())");
  // An actor not yet laid out gives NaN, which JSON writes as null.
  if (!at || !at->is_array() || at->size() != 2 || !(*at)[0].is_number() || !(*at)[1].is_number()) {
    return std::nullopt;
  }
  return platform::Point{(*at)[0].get<double>(), (*at)[1].get<double>()};
}

// Where `where` says something is, once two looks in a row agree: the top bar lays its items out
// again when one appears.
template <typename Where>
auto settled(Where where) {
  decltype(where()) last;
  EXPECT_TRUE(eventually([&] {
    auto now = where();
    const bool same = now.has_value() && now == last;
    last = std::move(now);
    return same;
  }));
  return last;
}

// The agent's tray icon, clicked through mutter where the shell draws it while the session runs,
// opens its panel, and input goes on.
TEST_F(WaylandInputTest, AClickOnTheAgentsTrayIconOpensItsPanelAndInputGoesOn) {
  const test::Screen screen(test::Screen::WindowManager::TheTests);
  const auto entry = wayland_entry("Wayland entry", 1);
  test::Agent agent;
  ASSERT_TRUE(eventually([&] { return gnome_.tray_icon("vemlar-tray").has_value(); }))
      << agent.output();

  platform::MutterInputPoster poster;
  ASSERT_TRUE(poster.available());
  // The session's button moves the icon.
  ASSERT_TRUE(settled([&] { return stop_sharing_button(gnome_); }));
  const std::optional<platform::Rect> icon =
      settled([&] { return gnome_.tray_icon("vemlar-tray"); });
  ASSERT_TRUE(icon);
  poster.move_to(centre(*icon));
  ASSERT_TRUE(eventually([&] {
    return gnome_.eval(R"(Object.entries(Main.panel.statusArea).find(([key, button]) =>
      key.startsWith("appindicator-") && button._indicator?.id === "vemlar-tray")[1].hover)") ==
           json::Value(true);
  }));
  poster.button(1, true);
  poster.button(1, false);
  ASSERT_TRUE(eventually([&] { return screen.shows("tray"); })) << agent.output();

  ASSERT_NO_FATAL_FAILURE(click_into(poster, "Wayland entry", *entry));
  EXPECT_TRUE(poster.type(U'o'));
  EXPECT_TRUE(poster.type(U'k'));
  EXPECT_TRUE(shows(*entry, "ok")) << entry->output();
  EXPECT_EQ(poster.sessions_started(), 1u);
  EXPECT_TRUE(agent.running());
}

// A press of the viewer's that lands on the shell's button ends mutter's session: the poster
// starts another, and the first key of that one arrives too. The person's own press is obeyed.
TEST_F(WaylandInputTest, TheViewersPressOnStopSharingIsLivedThroughAndThePersonsObeyed) {
  const auto entry = wayland_entry("Wayland entry", 0);
  platform::MutterInputPoster poster;
  const std::optional<platform::Point> stop = settled([&] { return stop_sharing_button(gnome_); });
  ASSERT_TRUE(stop);
  // Like a person, it clicks again when the first click did not take.
  for (int click = 0; click < 5 && poster.sessions_started() == 1; ++click) {
    poster.move_to(*stop);
    // The shell finds what is under the pointer when it next draws.
    ASSERT_TRUE(eventually([&] {
      return gnome_.eval("Main.panel.statusArea.screenSharing.hover") == json::Value(true);
    }));
    poster.button(1, true);
    poster.button(1, false);
    // The next event finds the session ended, once it has.
    for (int look = 0; look < 40 && poster.sessions_started() == 1; ++look) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      poster.move_to(*stop);
    }
  }
  ASSERT_NO_FATAL_FAILURE(click_into(poster, "Wayland entry", *entry));
  EXPECT_TRUE(poster.type(U'Z'));
  EXPECT_TRUE(shows(*entry, "Z")) << entry->output();
  EXPECT_GE(poster.sessions_started(), 2u);
  const unsigned sessions = poster.sessions_started();

  // The person presses it, which does no more than this.
  ASSERT_EQ(gnome_.eval("Main.panel.statusArea.screenSharing._stopSharing(), true"),
            json::Value(true));
  EXPECT_TRUE(eventually([&] { return !poster.type(U'q'); }));
  EXPECT_FALSE(poster.available());
  EXPECT_EQ(poster.sessions_started(), sessions);
  EXPECT_TRUE(eventually([&] { return !stop_sharing_button(gnome_).has_value(); }));
}

// The agent's clipboard is Xwayland's, which GNOME shares with Wayland programs both ways.
TEST_F(WaylandInputTest, TheAgentsClipboardCrossesToAndFromAWaylandEntry) {
  // As the agent's windows: through Xwayland.
  gdk_set_allowed_backends("x11");
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  platform::GtkTextClipboard clipboard;
  // Called from another thread while this one runs GTK's loop, as the control thread does.
  const auto meanwhile = [](auto work) {
    auto result = std::async(std::launch::async, std::move(work));
    EXPECT_TRUE(eventually([&] {
      serve_gtk();
      return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    return result.get();
  };

  const auto entry = wayland_entry("Wayland entry", 0);
  platform::MutterInputPoster poster;
  ASSERT_NO_FATAL_FAILURE(click_into(poster, "Wayland entry", *entry));
  for (const char32_t c : std::u32string(U"from wayland")) ASSERT_TRUE(poster.type(c));
  ASSERT_TRUE(shows(*entry, "from wayland")) << entry->output();
  const uint64_t before = meanwhile([&] { return clipboard.change_count(); });
  press(poster, {"ControlLeft", "KeyA"});
  press(poster, {"ControlLeft", "KeyC"});
  EXPECT_TRUE(meanwhile([&] {
    return eventually(
        [&] { return clipboard.change_count() > before && clipboard.text() == "from wayland"; });
  }));
  EXPECT_FALSE(meanwhile([&] { return clipboard.owned(); }));

  meanwhile([&] { clipboard.set_text("from the viewer \u2713"); });
  // The shell takes over Xwayland's clipboard a moment later; a paste before pastes the old text,
  // so, like a person, paste again until it comes.
  EXPECT_TRUE(eventually([&] {
    press(poster, {"ControlLeft", "KeyA"});
    press(poster, {"ControlLeft", "KeyV"});
    for (int look = 0; look < 20; ++look) {
      serve_gtk();
      if (test::entry_text(entry->output()) == "from the viewer \u2713") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  })) << entry->output();
}

}  // namespace
}  // namespace vemlar
