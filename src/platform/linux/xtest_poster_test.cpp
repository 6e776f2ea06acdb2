// The poster on a real X display, seen from a window of the test's own on another connection.

#include "platform/linux/xtest_poster.h"

#include <fcntl.h>
#include <poll.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/text.h"
#include "remote/input.h"
#include "remote/keys.h"

// After the test headers, whose names the X macros would replace.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace vemlar::platform {
namespace {

using ::testing::ElementsAre;

// The poster's requests have reached the server once this returns: it shares the thread's
// connection.
void sync_poster() { XSync(x11::thread_display(), False); }

// The whole core keymap, to see that typing leaves it as it found it.
std::vector<KeySym> keymap(Display* display) {
  int min = 0;
  int max = 0;
  XDisplayKeycodes(display, &min, &max);
  int per = 0;
  KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(min), max - min + 1, &per);
  std::vector<KeySym> all(syms, syms + static_cast<ptrdiff_t>(max - min + 1) * per);
  XFree(syms);
  return all;
}

// A focused window that reads what reaches it as a client would, input method and all.
// Where the pointer is on the root window.
std::pair<int, int> pointer_of(Display* display) {
  Window root = 0;
  Window child = 0;
  int x = -1;
  int y = -1;
  int window_x = 0;
  int window_y = 0;
  unsigned mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &window_x, &window_y,
                &mask);
  return {x, y};
}

class Target {
 public:
  Target() : display_(XOpenDisplay(nullptr)) {
    std::setlocale(LC_ALL, "");
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 100, 100, 200, 200, 0, 0,
                                  0xffffff);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    XChangeWindowAttributes(display_, window_, CWOverrideRedirect, &attributes);
    XSelectInput(display_, window_,
                 KeyPressMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);
    XMapWindow(display_, window_);
    next(MapNotify);
    XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
    im_ = XOpenIM(display_, nullptr, nullptr, nullptr);
    if (im_ != nullptr) {
      ic_ = XCreateIC(im_, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow,
                      window_, XNFocusWindow, window_, nullptr);
    }
    XSync(display_, False);
  }
  ~Target() {
    if (ic_ != nullptr) XDestroyIC(ic_);
    if (im_ != nullptr) XCloseIM(im_);
    XCloseDisplay(display_);
  }

  Display* display() const { return display_; }
  bool has_input_context() const { return ic_ != nullptr; }

  // The next event of `type`, keeping the keymap up to date on the way; none within a minute.
  std::optional<XEvent> next(int type) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < give_up) {
      if (XPending(display_) == 0) {
        pollfd wait{.fd = ConnectionNumber(display_), .events = POLLIN, .revents = 0};
        poll(&wait, 1, 100);
        continue;
      }
      XEvent event;
      XNextEvent(display_, &event);
      if (XFilterEvent(&event, None) == True) continue;
      if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
      if (event.type == type) return event;
    }
    return std::nullopt;
  }

  // The text of the next key press, as the input method gives it.
  std::string typed() {
    auto event = next(KeyPress);
    if (!event) return "(nothing)";
    char text[64];
    KeySym keysym = NoSymbol;
    Status status = 0;
    const int length = Xutf8LookupString(ic_, &event->xkey, text, sizeof text, &keysym, &status);
    return std::string(text, length > 0 ? static_cast<size_t>(length) : 0);
  }

 private:
  Display* display_;
  Window window_ = 0;
  XIM im_ = nullptr;
  XIC ic_ = nullptr;
};

TEST(XTestPosterTest, MovesThePointerWithinTheScreen) {
  Target target;
  XTestPoster poster;
  ASSERT_TRUE(poster.available());
  struct Case {
    Point to;
    int x;
    int y;
  };
  for (const Case& c : {Case{{321, 123}, 321, 123}, Case{{10.6, 20.4}, 11, 20},
                        Case{{-50, 5000}, 0, 799}, Case{{1e300, NAN}, 1279, 0}}) {
    poster.move_to(c.to);
    sync_poster();
    const auto [x, y] = pointer_of(target.display());
    EXPECT_EQ(x, c.x) << c.to.x;
    EXPECT_EQ(y, c.y) << c.to.y;
  }
}

TEST(XTestPosterTest, ClicksAndWheelClicksReachTheWindowUnderThePointer) {
  Target target;
  XTestPoster poster;
  poster.move_to({150, 160});
  for (const unsigned button : {1u, 3u, 5u, 4u}) {
    poster.button(button, true);
    poster.button(button, false);
  }
  poster.button(0, true);    // No such button: nothing, and no end of the program.
  poster.button(200, true);  // Beyond the pointer's buttons: the server's error is noted.
  poster.button(2, true);
  poster.button(2, false);
  std::vector<unsigned> pressed;
  for (int i = 0; i < 5; ++i) {
    const auto press = target.next(ButtonPress);
    ASSERT_TRUE(press.has_value());
    EXPECT_EQ(press->xbutton.x, 50);
    EXPECT_EQ(press->xbutton.y, 60);
    pressed.push_back(press->xbutton.button);
    ASSERT_TRUE(target.next(ButtonRelease).has_value());
  }
  EXPECT_THAT(pressed, ElementsAre(1u, 3u, 5u, 4u, 2u));
}

TEST(XTestPosterTest, KeysLandOnTheKeycodesTheKeyboardNamesThem) {
  Target target;
  Display* const display = target.display();
  XTestPoster poster;
  struct Case {
    const char* name;
    unsigned evdev;
    KeySym expected;
  };
  const Case cases[] = {
      {"AC01", 30, XK_a},        {"RTRN", 28, XK_Return},   {"LFSH", 42, XK_Shift_L},
      {"KPEN", 96, XK_KP_Enter}, {"LWIN", 125, XK_Super_L}, {"FK12", 88, XK_F12},
      {"UP", 103, XK_Up},        {"LMTA", 0, XK_Super_L},  // An alias of the keyboard's.
      {"ZZZZ", 30, XK_a},                                  // Not in the keymap: the evdev code.
  };
  for (const Case& c : cases) {
    poster.key(c.name, c.evdev, true);
    poster.key(c.name, c.evdev, false);
    const auto press = target.next(KeyPress);
    ASSERT_TRUE(press.has_value()) << c.name;
    EXPECT_EQ(press->xkey.keycode, XKeysymToKeycode(display, c.expected)) << c.name;
  }

  // Nothing at all for a key with neither, nor for a keycode beyond the keyboard's.
  poster.key("ZZZZ", 0, true);
  poster.key("ZZZZ", 1000, true);
  // Held keys are real key presses: Shift makes the next letter a capital.
  poster.key("LFSH", 42, true);
  poster.key("AC02", 48, true);
  poster.key("AC02", 48, false);
  poster.key("LFSH", 42, false);
  poster.key("AC02", 48, true);
  poster.key("AC02", 48, false);
  EXPECT_EQ(target.typed(), "");  // The Shift key itself.
  EXPECT_EQ(target.typed(), "S");
  EXPECT_EQ(target.typed(), "s");
}

// Through the viewer's side: each row of its key table reaches the key that row names.
TEST(XTestPosterTest, EveryKeyOfTheViewersTableLandsOnItsKey) {
  Target target;
  remote::input::Poster poster(make_xtest_poster());
  ASSERT_TRUE(poster.granted());
  for (const remote::keys::Key& key : remote::keys::KEYS) {
    poster.post(remote::control::act::Key{.down = true, .key = &key});
    poster.post(remote::control::act::Key{.down = false, .key = &key});
    const auto press = target.next(KeyPress);
    ASSERT_TRUE(press.has_value()) << key.name;
    // This server's keymap is the evdev one, whose keycodes are the input codes + 8.
    EXPECT_EQ(press->xkey.keycode, key.evdev + 8u) << key.name;
  }

  poster.post(remote::control::act::Move{.x = 150, .y = 150});
  poster.post(remote::control::act::Scroll{.dx = -50, .dy = 100});
  std::vector<unsigned> wheel;
  for (int i = 0; i < 3; ++i) {
    const auto press = target.next(ButtonPress);
    ASSERT_TRUE(press.has_value());
    wheel.push_back(press->xbutton.button);
  }
  EXPECT_THAT(wheel, ElementsAre(5u, 5u, 6u));
}

TEST(XTestPosterTest, TypesAnyCharacterAndGivesTheKeymapBack) {
  Target target;
  ASSERT_TRUE(target.has_input_context());
  const auto before = keymap(target.display());
  {
    XTestPoster poster;
    EXPECT_EQ(poster.spare_keycodes().size(), XTestPoster::kPoolSize);
    const std::string text = "h\u00e9llo \u20ac\U0001F600 \u65e5\u672c";
    std::string_view rest = text;
    while (!rest.empty()) poster.type(core::pop_scalar(rest));
    poster.type(U'\x07');  // A control character has no key: nothing.
    poster.type(U'\t');
    std::string seen;
    for (size_t i = 0; i < core::count_scalars(text); ++i) seen += target.typed();
    EXPECT_EQ(seen, text);
    auto tab = target.next(KeyPress);
    ASSERT_TRUE(tab.has_value());
    EXPECT_EQ(XLookupKeysym(&tab->xkey, 0), static_cast<KeySym>(XK_Tab));
    EXPECT_NE(keymap(target.display()), before);

    // More characters than borrowed keycodes: each keycode is given another one in turn.
    for (char32_t c = U'\u0410'; c < U'\u0410' + 2 * XTestPoster::kPoolSize + 3; ++c) {
      poster.type(c);
      const std::string cyrillic{static_cast<char>(0xc0 | (c >> 6)),
                                 static_cast<char>(0x80 | (c & 0x3f))};
      EXPECT_EQ(target.typed(), cyrillic) << static_cast<unsigned>(c);
    }
  }
  EXPECT_EQ(keymap(target.display()), before);
}

TEST(XTestPosterTest, PostsFromAThreadOfItsOwn) {
  Target target;
  int descriptor_flags = 0;
  std::thread control([&] {
    XTestPoster poster;
    descriptor_flags = fcntl(ConnectionNumber(x11::thread_display()), F_GETFD);
    poster.move_to({110, 120});
    poster.key("AC01", 30, true);
    poster.key("AC01", 30, false);
    sync_poster();
  });
  control.join();
  EXPECT_TRUE(descriptor_flags & FD_CLOEXEC);
  EXPECT_EQ(target.typed(), "a");
  const auto [x, y] = pointer_of(target.display());
  EXPECT_EQ(x, 110);
  EXPECT_EQ(y, 120);
}

TEST(XTestPosterTest, WithoutADisplayNothingIsPostedAndNothingBreaks) {
  const std::string display = std::getenv("DISPLAY");
  setenv("DISPLAY", ":9999", 1);
  std::thread control([] {
    XTestPoster poster;
    EXPECT_FALSE(poster.available());
    poster.move_to({1, 1});
    poster.button(1, true);
    poster.key("AC01", 30, true);
    poster.type(U'a');
  });
  control.join();
  setenv("DISPLAY", display.c_str(), 1);
}

}  // namespace
}  // namespace vemlar::platform
