#include "platform/linux/mutter_input_poster.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/linux/glib_ptr.h"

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

GVariantPtr parsed(const char* text) {
  return GVariantPtr(g_variant_ref_sink(g_variant_parse(nullptr, text, nullptr, nullptr, nullptr)));
}

// Only the logical monitors count, each once: a monitor that is switched off is in the first list
// alone, and an empty name would ask for the primary monitor a second time.
TEST(MutterAnswersTest, TheConnectorsAreThoseOfTheLogicalMonitorsEachOnce) {
  const GVariantPtr state = parsed(
      "(uint32 1, [(('Meta-0', 'v', 'p', 's'), @a(siiddada{sv}) [], @a{sv} {}),"
      " (('Off-1', 'v', 'p', 's'), [], {})],"
      " [(0, 0, 1.0, uint32 0, true, [('Meta-0', 'v', 'p', 's')], @a{sv} {}),"
      "  (1920, 0, 1.0, 0, false, [('Meta-1', 'v', 'p', 's'), ('Meta-0', 'v', 'p', 's'),"
      "   ('', 'v', 'p', 's')], {})],"
      " @a{sv} {})");
  ASSERT_NE(state, nullptr);
  EXPECT_THAT(read_connectors(state.get()), testing::ElementsAre("Meta-0", "Meta-1"));
  EXPECT_THAT(read_connectors(parsed("(uint32 1, 'not the state')").get()), testing::IsEmpty());
}

TEST(MutterAnswersTest, AStreamLiesWhereItsParametersSayWhenItHasASize) {
  EXPECT_EQ(read_stream_bounds(parsed("{'position': <(1920, 0)>, 'size': <(1280, 1024)>}").get()),
            (Rect{{1920, 0}, {1280, 1024}}));
  for (const char* text : {"{'position': <(0, 0)>}", "{'position': <(0, 0)>, 'size': <(0, 10)>}",
                           "{'position': <(0, 0)>, 'size': <(uint32 5, uint32 5)>}", "(1, 2)"}) {
    EXPECT_EQ(read_stream_bounds(parsed(text).get()), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace vemlar::platform
