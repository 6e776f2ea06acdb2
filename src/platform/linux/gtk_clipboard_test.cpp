#include "platform/linux/gtk_clipboard.h"

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "remote/clipboard.h"
#include "testing/process.h"

namespace vemlar::platform {
namespace {

// The test's own thread is the main one, whose loop serves the selection; the clipboard's callers
// are other threads.
class GtkClipboardTest : public testing::Test {
 protected:
  // Runs the main loop while another thread does `work`.
  template <typename F>
  auto meanwhile(F work) {
    auto result = std::async(std::launch::async, std::move(work));
    EXPECT_TRUE(test::eventually([&] {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    return result.get();
  }

  // Another program copies `text` and keeps serving it until someone else copies.
  std::unique_ptr<test::Process> xclip_copy(const std::string& text) {
    const auto file = dir / ("copied" + std::to_string(++copies));
    test::put_file(file, text);
    const uint64_t before = meanwhile([&] { return clipboard->change_count(); });
    auto xclip = std::make_unique<test::Process>(std::vector<std::string>{
        "xclip", "-quiet", "-selection", "clipboard", "-i", file.string()});
    EXPECT_TRUE(meanwhile(
        [&] { return test::eventually([&] { return clipboard->change_count() > before; }); }));
    return xclip;
  }

  // What another program pastes.
  std::string xclip_paste() {
    return meanwhile([] {
      test::Process xclip({"xclip", "-selection", "clipboard", "-o"});
      xclip.wait();
      return xclip.output();
    });
  }

  struct Gtk {
    Gtk() { gtk_init(nullptr, nullptr); }
  } gtk;
  test::TempDir dir;
  int copies = 0;
  std::unique_ptr<Clipboard> clipboard = std::make_unique<GtkTextClipboard>();
};

TEST_F(GtkClipboardTest, TextCopiedElsewhereIsReadAndCountedAndNotOurs) {
  const uint64_t start = clipboard->change_count();
  const auto xclip = xclip_copy("héllo €😀 日本");
  EXPECT_GT(clipboard->change_count(), start);
  EXPECT_FALSE(meanwhile([&] { return clipboard->owned(); }));
  EXPECT_EQ(meanwhile([&] { return clipboard->text(); }), "héllo €😀 日本");
}

TEST_F(GtkClipboardTest, OurTextIsOwnedAndPastedElsewhereUntilAnotherProgramCopies) {
  EXPECT_EQ(meanwhile([&] { return clipboard->text(); }), std::nullopt);
  const uint64_t start = clipboard->change_count();
  meanwhile([&] { clipboard->set_text("from the viewer ✓"); });
  EXPECT_TRUE(meanwhile([&] { return clipboard->owned(); }));
  EXPECT_EQ(xclip_paste(), "from the viewer ✓");
  EXPECT_EQ(meanwhile([&] { return clipboard->text(); }), "from the viewer ✓");
  // The desktop announces our own write too, only later.
  EXPECT_TRUE(meanwhile(
      [&] { return test::eventually([&] { return clipboard->change_count() > start; }); }));

  const auto xclip = xclip_copy("mine now");
  EXPECT_FALSE(meanwhile([&] { return clipboard->owned(); }));
  EXPECT_EQ(meanwhile([&] { return clipboard->text(); }), "mine now");
}

// What is read goes on to the viewer as JSON text, which must be UTF-8.
TEST_F(GtkClipboardTest, BytesThatAreNotUtf8AreNoText) {
  const auto xclip = xclip_copy("ab\xff\xfe c\xc3");
  EXPECT_EQ(meanwhile([&] { return clipboard->text(); }), std::nullopt);
}

TEST_F(GtkClipboardTest, LongTextsPassBothWays) {
  std::string text;
  for (int i = 0; text.size() < 200'000; ++i) text += std::to_string(i) + ' ';
  text.resize(200'000);

  meanwhile([&] { clipboard->set_text(text); });
  EXPECT_EQ(xclip_paste(), text);

  std::reverse(text.begin(), text.end());
  const auto xclip = xclip_copy(text);
  EXPECT_EQ(meanwhile([&] { return clipboard->text(); }), text);
}

TEST_F(GtkClipboardTest, SharingSendsOnlyWhatIsCopiedHereAfterItStarts) {
  const auto before = xclip_copy("copied before");
  auto shared =
      meanwhile([&] { return std::make_unique<remote::clipboard::Clipboard>(*clipboard); });
  EXPECT_EQ(meanwhile([&] { return shared->changed(); }), std::nullopt);

  const uint64_t start = clipboard->change_count();
  meanwhile([&] { shared->put("from the viewer"); });
  EXPECT_TRUE(meanwhile(
      [&] { return test::eventually([&] { return clipboard->change_count() > start; }); }));
  EXPECT_EQ(meanwhile([&] { return shared->changed(); }), std::nullopt);
  EXPECT_EQ(xclip_paste(), "from the viewer");

  const auto after = xclip_copy("copied after");
  EXPECT_EQ(meanwhile([&] { return shared->changed(); }), "copied after");
  EXPECT_EQ(meanwhile([&] { return shared->changed(); }), std::nullopt);
}

}  // namespace
}  // namespace vemlar::platform
