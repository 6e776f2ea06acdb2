#include "platform/linux/xtest_poster.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

// Last, because their macros take many ordinary names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace vemlar::platform {
namespace {

// The keysym that types `code_point`, or 0 for the control characters, which have none.
unsigned long keysym_for(char32_t code_point) {
  switch (code_point) {
    case U'\t':
      return XK_Tab;
    case U'\n':
    case U'\r':
      return XK_Return;
    default:
      break;
  }
  if ((code_point >= 0x20 && code_point < 0x7f) || (code_point >= 0xa0 && code_point <= 0xff)) {
    return code_point;  // Latin-1 keysyms are the code points themselves.
  }
  if (code_point < 0x100 || code_point > 0x10ffff ||
      (code_point >= 0xd800 && code_point < 0xe000)) {
    return 0;
  }
  return 0x01000000 | code_point;
}

std::string key_name(const char* name) { return {name, strnlen(name, XkbKeyNameLength)}; }

int screen_coordinate(double value) {
  if (!std::isfinite(value)) return 0;
  return static_cast<int>(std::lround(std::clamp(value, -32768.0, 32767.0)));
}

}  // namespace

XTestPoster::XTestPoster() : display_(x11::thread_display()) {
  if (display_ == nullptr) return;
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  xtest_ = XTestQueryExtension(display_, &event_base, &error_base, &major, &minor) == True;

  int min_keycode = 0;
  int max_keycode = 0;
  XDisplayKeycodes(display_, &min_keycode, &max_keycode);
  min_keycode_ = static_cast<unsigned>(min_keycode);
  max_keycode_ = static_cast<unsigned>(max_keycode);

  // The keyboard's own names for its keys: the viewer's key is pressed where this keyboard has it,
  // whatever keycodes the server gives it.
  if (XkbDescPtr xkb = XkbGetMap(display_, 0, XkbUseCoreKbd); xkb != nullptr) {
    if (XkbGetNames(display_, XkbKeyNamesMask | XkbKeyAliasesMask, xkb) == Success &&
        xkb->names != nullptr) {
      if (xkb->names->keys != nullptr) {
        for (unsigned code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
          const std::string name = key_name(xkb->names->keys[code].name);
          if (!name.empty()) keycodes_.try_emplace(name, code);
        }
      }
      for (int i = 0; xkb->names->key_aliases != nullptr && i < xkb->names->num_key_aliases; ++i) {
        const XkbKeyAliasRec& alias = xkb->names->key_aliases[i];
        if (const auto real = keycodes_.find(key_name(alias.real)); real != keycodes_.end()) {
          keycodes_.try_emplace(key_name(alias.alias), real->second);
        }
      }
    }
    XkbFreeKeyboard(xkb, 0, True);
  }

  // Keycodes without symbols and in no modifier, taken from the top so that the low ones stay free
  // for other programs that borrow keycodes.
  if (max_keycode < min_keycode) return;
  int per_keycode = 0;
  KeySym* const keysyms = XGetKeyboardMapping(display_, static_cast<KeyCode>(min_keycode),
                                              max_keycode - min_keycode + 1, &per_keycode);
  if (keysyms == nullptr) return;
  std::vector<bool> modifier(max_keycode_ + 1, false);
  if (XModifierKeymap* const modifiers = XGetModifierMapping(display_); modifiers != nullptr) {
    for (int i = 0; i < 8 * modifiers->max_keypermod; ++i) {
      const unsigned code = modifiers->modifiermap[i];
      if (code < modifier.size()) modifier[code] = true;
    }
    XFreeModifiermap(modifiers);
  }
  for (int code = max_keycode; code >= min_keycode && spares_.size() < kPoolSize; --code) {
    const KeySym* const row = keysyms + static_cast<ptrdiff_t>(code - min_keycode) * per_keycode;
    if (modifier[static_cast<unsigned>(code)]) continue;
    if (std::all_of(row, row + per_keycode, [](KeySym sym) { return sym == NoSymbol; })) {
      spares_.push_back({.keycode = static_cast<unsigned>(code)});
    }
  }
  XFree(keysyms);
}

XTestPoster::~XTestPoster() {
  if (display_ != nullptr) restore_spares();
}

bool XTestPoster::available() { return xtest_; }

void XTestPoster::move_to(Point position) {
  if (!xtest_) return;
  XTestFakeMotionEvent(display_, DefaultScreen(display_), screen_coordinate(position.x),
                       screen_coordinate(position.y), CurrentTime);
  XFlush(display_);
}

void XTestPoster::button(unsigned x_button, bool down) {
  if (!xtest_ || x_button == 0 || x_button > 255) return;
  XTestFakeButtonEvent(display_, x_button, down ? True : False, CurrentTime);
  XFlush(display_);
}

void XTestPoster::key(std::string_view xkb_name, unsigned evdev_code, bool down) {
  if (!xtest_) return;
  unsigned keycode = 0;
  if (const auto named = keycodes_.find(std::string(xkb_name)); named != keycodes_.end()) {
    keycode = named->second;
  } else if (evdev_code != 0) {
    keycode = evdev_code + 8;  // The evdev keycodes are the kernel's, moved up by 8.
  }
  if (keycode < min_keycode_ || keycode > max_keycode_ || keycode == 0) return;
  XTestFakeKeyEvent(display_, keycode, down ? True : False, CurrentTime);
  XFlush(display_);
}

bool XTestPoster::type(char32_t code_point) {
  if (!xtest_) return false;
  const unsigned long keysym = keysym_for(code_point);
  if (keysym == 0) return false;
  const unsigned keycode = keycode_for(keysym);
  if (keycode == 0) return false;
  XTestFakeKeyEvent(display_, keycode, True, CurrentTime);
  XTestFakeKeyEvent(display_, keycode, False, CurrentTime);
  // Counted from when the server has the press, for the next mapping of this keycode.
  XSync(display_, False);
  for (Spare& spare : spares_) {
    if (spare.keycode == keycode) spare.pressed = std::chrono::steady_clock::now();
  }
  return true;
}

std::vector<unsigned> XTestPoster::spare_keycodes() const {
  std::vector<unsigned> codes;
  for (const Spare& spare : spares_) codes.push_back(spare.keycode);
  return codes;
}

unsigned XTestPoster::keycode_for(unsigned long keysym) {
  if (spares_.empty()) return 0;
  ++typed_;
  const auto holding = std::ranges::find(spares_, keysym, &Spare::keysym);
  if (holding != spares_.end()) {
    holding->turn = typed_;
    return holding->keycode;
  }
  // An empty one first, then the one pressed longest ago.
  Spare& spare = *std::ranges::min_element(spares_, [](const Spare& a, const Spare& b) {
    return std::pair(a.keysym != 0, a.turn) < std::pair(b.keysym != 0, b.turn);
  });
  if (spare.keysym != 0) std::this_thread::sleep_until(spare.pressed + kReuseGap);
  // The same keysym on both levels: a held Shift types the character as it is.
  KeySym syms[2] = {keysym, keysym};
  x11::ErrorTrap trap(display_);
  XChangeKeyboardMapping(display_, static_cast<int>(spare.keycode), 2, syms, 1);
  if (trap.failed()) return 0;  // Still as it was.
  spare.keysym = keysym;
  spare.turn = typed_;
  return spare.keycode;
}

void XTestPoster::restore_spares() {
  // Clients that have yet to read the last characters look them up in the keymap when they do.
  auto last = std::chrono::steady_clock::time_point::min();
  for (const Spare& spare : spares_) {
    if (spare.keysym != 0) last = std::max(last, spare.pressed);
  }
  if (last == std::chrono::steady_clock::time_point::min()) return;
  std::this_thread::sleep_until(last + kReuseGap);

  x11::ErrorTrap trap(display_);
  for (Spare& spare : spares_) {
    if (spare.keysym == 0) continue;
    // Left alone when another program has mapped it since.
    int per_keycode = 0;
    KeySym* const now =
        XGetKeyboardMapping(display_, static_cast<KeyCode>(spare.keycode), 1, &per_keycode);
    const bool ours = now != nullptr && per_keycode > 0 && now[0] == spare.keysym;
    if (now != nullptr) XFree(now);
    if (ours) {
      KeySym none = NoSymbol;
      XChangeKeyboardMapping(display_, static_cast<int>(spare.keycode), 1, &none, 1);
    }
    spare.keysym = 0;
  }
  (void)trap.failed();  // Waits for the server to have them all.
}

std::unique_ptr<InputPoster> make_xtest_poster() { return std::make_unique<XTestPoster>(); }

}  // namespace vemlar::platform
