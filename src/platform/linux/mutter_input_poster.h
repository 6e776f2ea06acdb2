#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "platform/linux/glib_ptr.h"
#include "platform/linux/x_display.h"
#include "platform/remote_desk.h"

namespace vemlar::platform {

// The keysym that stands for `code_point` in a keymap: a named one where X has it (€ is EuroSign,
// 0x20ac), else the Unicode keysym; 0 for the control characters but tab and the line breaks. A
// keymap lists the named keysym, and mutter looks typed keysyms up as they are.
[[nodiscard]] uint32_t keymap_keysym(char32_t code_point);

// Mutter's answers, read apart from the bus: the connectors ("Meta-0", "DP-1") of the monitors in
// use from DisplayConfig.GetCurrentState, and where a screen-cast stream's monitor lies on the
// desktop from the stream's Parameters. Nothing of what does not fit.
[[nodiscard]] std::vector<std::string> read_connectors(GVariant* state);
[[nodiscard]] std::optional<Rect> read_stream_bounds(GVariant* parameters);

// Posts input through GNOME's own remote-desktop interface (org.gnome.Mutter.RemoteDesktop), which
// reaches Wayland and X programs and the shell alike, on a D-Bus connection of its own: mutter ends
// the session when the connection that made it closes. Every call is synchronous.
//
// Absolute pointer motion names a screen-cast stream, so a linked screen-cast session records every
// monitor, only for their coordinates. Each session begins with a Shift press and release, since
// mutter makes the session's keyboard only at its first key, and on a computer with no keyboard of
// its own the programs have the keyboard only some time after that.
//
// While a session runs, the shell shows its "Stop Screen Sharing" button in the top bar, which
// moves the icons beside it, the agent's tray icon among them, and which ends every sharing at
// the press of a button. When the session ended while the viewer held a button, or right after
// the viewer's press or release, the poster starts another at once and posts the event again; when
// it ended otherwise, as by the person's press, it stays ended and nothing more is posted.
//
// Text is typed by keysym, and only where the keyboard layout has it, within the levels mutter
// can reach (plain, Shift, AltGr): mutter drops any other without a word. The layout is read from
// Xwayland's keymap, which mirrors the compositor's, on an X connection of the poster's own.
class MutterInputPoster final : public InputPoster {
 public:
  MutterInputPoster();
  ~MutterInputPoster() override;
  MutterInputPoster(const MutterInputPoster&) = delete;
  MutterInputPoster& operator=(const MutterInputPoster&) = delete;

  [[nodiscard]] bool available() override;
  void move_to(Point position) override;
  void button(unsigned x_button, bool down) override;
  void key(std::string_view xkb_name, unsigned evdev_code, bool down) override;
  bool type(char32_t code_point) override;

  // The sessions it has started so far, the first one included.
  [[nodiscard]] unsigned sessions_started() const { return sessions_started_; }

 private:
  struct Monitor {
    Rect bounds;
    std::string stream;
  };

  bool start_session();
  void stop_session();
  // Calls a method of the session with the arguments that `arguments` makes; when the viewer's
  // press has ended the session, starts another and calls once more, with arguments made afresh.
  template <typename MakeArguments>
  bool notify(const char* method, MakeArguments arguments);
  [[nodiscard]] bool layout_has(uint32_t keysym) const;

  GObjectPtr<GDBusConnection> bus_;
  x11::Display* keymap_display_ = nullptr;  // Null without Xwayland.
  std::string session_;                     // Its object path; empty while there is none.
  std::vector<Monitor> monitors_;
  std::vector<uint32_t> held_buttons_;  // Pressed through this session and not yet let go.
  bool last_was_button_ = false;        // The last event posted was a press or a release.
  unsigned sessions_started_ = 0;
};

// The poster for GNOME's Wayland desktop, made on (and only to be used by) the calling thread.
[[nodiscard]] std::unique_ptr<InputPoster> make_mutter_input_poster();

}  // namespace vemlar::platform
