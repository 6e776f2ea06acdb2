#include "remote/keys.h"

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace vemlar::remote::keys {
namespace {

// The X server's own table of XKB key names for evdev keyboards (it comes with Xvfb).
constexpr const char* kEvdevKeycodes = "/usr/share/X11/xkb/keycodes/evdev";
constexpr const char* kInputCodes = "/usr/include/linux/input-event-codes.h";

// Name to X keycode, from lines like "<AC01> = 38;"; aliases are left out.
std::map<std::string, int> read_keycodes() {
  std::ifstream file(kEvdevKeycodes);
  EXPECT_TRUE(file) << kEvdevKeycodes;
  const std::regex line(R"(^\s*<([A-Z0-9+-]+)>\s*=\s*(\d+)\s*;)");
  std::map<std::string, int> keycodes;
  for (std::string text; std::getline(file, text);) {
    std::smatch match;
    if (std::regex_search(text, match, line)) keycodes[match[1]] = std::stoi(match[2]);
  }
  return keycodes;
}

// Name to code, from lines like "#define KEY_A 30".
std::map<std::string, int> read_input_codes() {
  std::ifstream file(kInputCodes);
  EXPECT_TRUE(file) << kInputCodes;
  const std::regex line(R"(^#define\s+(KEY_[A-Z0-9_]+)\s+(\d+)\b)");
  std::map<std::string, int> codes;
  for (std::string text; std::getline(file, text);) {
    std::smatch match;
    if (std::regex_search(text, match, line)) codes[match[1]] = std::stoi(match[2]);
  }
  return codes;
}

// The kernel's name of each key, which says which key it is on a US keyboard.
std::string kernel_name(std::string_view name) {
  static const std::map<std::string_view, std::string_view> kOthers{
      {"Enter", "ENTER"},
      {"Escape", "ESC"},
      {"Backspace", "BACKSPACE"},
      {"Tab", "TAB"},
      {"Space", "SPACE"},
      {"Minus", "MINUS"},
      {"Equal", "EQUAL"},
      {"BracketLeft", "LEFTBRACE"},
      {"BracketRight", "RIGHTBRACE"},
      {"Backslash", "BACKSLASH"},
      {"Semicolon", "SEMICOLON"},
      {"Quote", "APOSTROPHE"},
      {"Backquote", "GRAVE"},
      {"Comma", "COMMA"},
      {"Period", "DOT"},
      {"Slash", "SLASH"},
      {"CapsLock", "CAPSLOCK"},
      {"ArrowLeft", "LEFT"},
      {"ArrowUp", "UP"},
      {"ArrowRight", "RIGHT"},
      {"ArrowDown", "DOWN"},
      {"Home", "HOME"},
      {"End", "END"},
      {"PageUp", "PAGEUP"},
      {"PageDown", "PAGEDOWN"},
      {"Delete", "DELETE"},
      {"Insert", "INSERT"},
      {"NumpadMultiply", "KPASTERISK"},
      {"NumpadAdd", "KPPLUS"},
      {"NumpadSubtract", "KPMINUS"},
      {"NumpadDecimal", "KPDOT"},
      {"NumpadDivide", "KPSLASH"},
      {"NumpadEnter", "KPENTER"},
      {"ShiftLeft", "LEFTSHIFT"},
      {"ShiftRight", "RIGHTSHIFT"},
      {"ControlLeft", "LEFTCTRL"},
      {"ControlRight", "RIGHTCTRL"},
      {"AltLeft", "LEFTALT"},
      {"AltRight", "RIGHTALT"},
      {"MetaLeft", "LEFTMETA"},
      {"MetaRight", "RIGHTMETA"},
  };
  std::string kernel = "KEY_";
  if (const auto other = kOthers.find(name); other != kOthers.end()) {
    return kernel.append(other->second);
  }
  for (const std::string_view prefix : {"Key", "Digit", "Numpad"}) {
    if (name.starts_with(prefix)) {
      return kernel.append(prefix == "Numpad" ? "KP" : "").append(name.substr(prefix.size()));
    }
  }
  return kernel.append(name);  // F1 ... F12.
}

TEST(KeysTest, EachRowNamesOneKeyInTheKernelsAndXsTables) {
  const std::map<std::string, int> keycodes = read_keycodes();
  const std::map<std::string, int> input_codes = read_input_codes();
  ASSERT_GT(keycodes.size(), 100u);
  ASSERT_GT(input_codes.size(), 100u);
  std::set<std::string_view> xkb_names;
  std::set<uint16_t> evdev_codes;
  for (const Key& key : KEYS) {
    const auto found = keycodes.find(std::string(key.xkb));
    ASSERT_NE(found, keycodes.end()) << key.name << " " << key.xkb;
    EXPECT_EQ(found->second, key.evdev + 8) << key.name;
    const auto input = input_codes.find(kernel_name(key.name));
    ASSERT_NE(input, input_codes.end()) << key.name << " " << kernel_name(key.name);
    EXPECT_EQ(input->second, key.evdev) << key.name;
    xkb_names.insert(key.xkb);
    evdev_codes.insert(key.evdev);
  }
  EXPECT_EQ(xkb_names.size(), kKeyCount);
  EXPECT_EQ(evdev_codes.size(), kKeyCount);
}

TEST(KeysTest, RowsAreFoundByTheirExactName) {
  std::set<std::string_view> names;
  for (const Key& key : KEYS) {
    names.insert(key.name);
    EXPECT_EQ(find(key.name), &key);
  }
  EXPECT_EQ(names.size(), kKeyCount);
  EXPECT_EQ(find("keya"), nullptr);
  EXPECT_EQ(find("Key"), nullptr);
  EXPECT_EQ(find(""), nullptr);
  EXPECT_EQ(find("Fn"), nullptr);
  EXPECT_EQ(find("F13"), nullptr);

  const struct {
    std::string_view name;
    uint16_t mac;
    uint16_t windows;
    KeyClass key_class;
    uint8_t extended;
    std::string_view xkb;
  } rows[] = {
      {"KeyA", 0x00, 0x41, KeyClass::None, 0, "AC01"},
      {"KeyZ", 0x06, 0x5A, KeyClass::None, 0, "AB01"},
      {"Digit0", 0x1D, 0x30, KeyClass::None, 0, "AE10"},
      {"Backquote", 0x32, 0xC0, KeyClass::None, 0, "TLDE"},
      {"CapsLock", 0x39, 0x14, KeyClass::None, 0, "CAPS"},
      {"F12", 0x6F, 0x7B, KeyClass::None, 0, "FK12"},
      {"ArrowLeft", 0x7B, 0x25, KeyClass::None, 1, "LEFT"},
      {"Insert", 0x72, 0x2D, KeyClass::None, 1, "INS"},
      {"Numpad9", 0x5C, 0x69, KeyClass::None, 0, "KP9"},
      {"NumpadEnter", 0x4C, 0x0D, KeyClass::None, 1, "KPEN"},
      {"ShiftRight", 0x3C, 0xA1, KeyClass::Shift, 0, "RTSH"},
      {"ControlRight", 0x3E, 0xA3, KeyClass::Control, 1, "RCTL"},
      {"AltLeft", 0x3A, 0xA4, KeyClass::Alt, 0, "LALT"},
      {"MetaRight", 0x36, 0x5C, KeyClass::Meta, 1, "RWIN"},
  };
  for (const auto& row : rows) {
    const Key* key = find(row.name);
    ASSERT_NE(key, nullptr) << row.name;
    EXPECT_EQ(key->mac, row.mac) << row.name;
    EXPECT_EQ(key->windows, row.windows) << row.name;
    EXPECT_EQ(key->key_class, row.key_class) << row.name;
    EXPECT_EQ(key->extended, row.extended) << row.name;
    EXPECT_EQ(key->xkb, row.xkb) << row.name;
  }
  EXPECT_EQ(KEYS.front().name, "KeyA");
  EXPECT_EQ(KEYS.back().name, "MetaRight");
}

}  // namespace
}  // namespace vemlar::remote::keys
