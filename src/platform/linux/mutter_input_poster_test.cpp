#include "platform/linux/mutter_input_poster.h"

#include <gtest/gtest.h>

namespace vemlar::platform {
namespace {

// A keymap lists a character by its named keysym wherever X has one, and mutter finds a typed
// keysym only as the keymap lists it: the Unicode form of € would find no key on any layout.
TEST(KeymapKeysymTest, IsTheNameTheKeymapUsesElseTheUnicodeKeysymAndNoneForControls) {
  struct Case {
    char32_t code_point;
    uint32_t keysym;
  };
  const Case cases[] = {
      {U'a', 0x61},           {U'A', 0x41},
      {U' ', 0x20},           {U'~', 0x7e},
      {U'\u00e9', 0xe9},      {U'\u00a0', 0xa0},
      {U'\u20ac', 0x20ac},  // EuroSign
      {U'\u0436', 0x6d6},   // Cyrillic_zhe
      {U'\u03a9', 0x7d9},   // Greek_OMEGA
      {U'\u05d0', 0xce0},   // hebrew_aleph
      {U'\u263a', 0x100263a}, {U'\U0001F600', 0x101f600},
      {U'\t', 0xff09},        {U'\n', 0xff0d},
      {U'\r', 0xff0d},        {U'\0', 0},
      {U'\u0007', 0},         {U'\u001b', 0},
      {U'\u007f', 0},         {U'\u0085', 0},
      {char32_t{0xd800}, 0},  {char32_t{0x110000}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keymap_keysym(c.code_point), c.keysym)
        << std::hex << static_cast<uint32_t>(c.code_point);
  }
}

}  // namespace
}  // namespace vemlar::platform
