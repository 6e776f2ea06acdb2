#include "pipeline/browser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/manual_clock.h"
#include "platform/fake/fake_sensing.h"

namespace vemlar::browser {

void PrintTo(const BrowserAccess& access, std::ostream* out) {
  *out << access.name << ": " << access.state;
}

namespace {

using namespace std::chrono_literals;
using platform::PageError;

TEST(BrowserKindForBundleId, KnowsTheFamiliesOfLinuxFlatpakAndMacIds) {
  const std::pair<std::string_view, BrowserKind> cases[] = {
      {"chromium", BrowserKind::Chromium},
      {"org.chromium.Chromium", BrowserKind::Chromium},
      {"google-chrome", BrowserKind::Chromium},
      {"com.google.Chrome", BrowserKind::Chromium},
      {"com.google.chrome.canary", BrowserKind::Chromium},
      {"com.microsoft.edgemac.Dev", BrowserKind::Chromium},
      {"com.brave.Browser", BrowserKind::Chromium},
      {"firefox-esr", BrowserKind::Firefox},
      {"FIREFOX", BrowserKind::Firefox},
      {"org.mozilla.firefox", BrowserKind::Firefox},
      {"com.apple.Safari", BrowserKind::Safari},
      {"com.apple.SafariTechnologyPreview", BrowserKind::Safari},
      // Longer Safari ids count only for the preview.
      {"com.apple.safari.helper", BrowserKind::Other},
      {"org.gnome.Epiphany", BrowserKind::Other},
      {"thunderbird", BrowserKind::Other},
      {"", BrowserKind::Other},
  };
  for (const auto& [id, kind] : cases) {
    EXPECT_EQ(browser_kind_for_bundle_id(id), kind) << id;
  }
}

TEST(SanitisePageUrl, KeepsSchemeHostAndPathOnly) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"HTTPS://User:Secret@EXAMPLE.com:8443/Path/To?q=1&token=x#frag",
       "https://example.com/Path/To"},
      {"http://example.com", "http://example.com/"},
      {"  \t https://example.com/a\n  ", "https://example.com/a"},
      {"https://exa\nmple.com/a\tb", "https://example.com/ab"},
      {"https://example.com/a/./b/../c", "https://example.com/a/c"},
      {"https://example.com/a/%2e%2E/b", "https://example.com/b"},
      {"https://example.com/a b\"<>`{}", "https://example.com/a%20b%22%3C%3E%60%7B%7D"},
      {"https://example.com/caf\xc3\xa9", "https://example.com/caf%C3%A9"},
      {"https://example.com/%7e", "https://example.com/%7e"},
      {"https://b\xc3\xbc"
       "cher.de/",
       "https://xn--bcher-kva.de/"},
      {"http:example.com/x", "http://example.com/x"},
      {"https:\\\\example.com\\a\\b", "https://example.com/a/b"},
      {"http://[0:0::1]:80/", "http://[::1]/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"https://%65xample.com/", "https://example.com/"},
      {"\xe2\x80\x83https://example.com/\xe2\x80\x83", "https://example.com/"},
      // Refused: other schemes, no host, bad hosts and ports.
      {"file:///etc/passwd", std::nullopt},
      {"about:blank", std::nullopt},
      {"data:text/html,hi", std::nullopt},
      {"chrome://settings", std::nullopt},
      {"moz-extension://abc/page.html", std::nullopt},
      {"https://", std::nullopt},
      {"https:///", std::nullopt},
      {"https://exa mple.com/", std::nullopt},
      {"https://a<b.com/", std::nullopt},
      {"https://example.com:99999/", std::nullopt},
      {"https://example.com:8o/", std::nullopt},
      {"example.com", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [raw, clean] : cases) {
    EXPECT_EQ(sanitise_page_url(raw), clean) << raw;
  }
}

TEST(SanitisePageUrl, LongAddressesShrinkToTheirHostAndHugeOnesAreDropped) {
  const std::string base = "https://example.com/";
  const std::string exact = base + std::string(2048 - base.size(), 'a');
  EXPECT_EQ(sanitise_page_url(exact), exact);
  EXPECT_EQ(sanitise_page_url(exact + "a"), "https://example.com/");
  // The query would go, but the raw text is already too long.
  const std::string raw = base + "?" + std::string(8192 - base.size() - 1, 'q');
  EXPECT_EQ(sanitise_page_url(raw), "https://example.com/");
  EXPECT_EQ(sanitise_page_url(raw + "q"), std::nullopt);
}

class QuietReader : public testing::Test {
 protected:
  static constexpr int kFirefox = 100;
  static constexpr int kChromium = 200;

  QuietReader() {
    windows.shown = {firefox_window, chromium_window, editor_window};
    browsers.pages[kFirefox] = std::string("https://example.com/a?b");
  }

  std::optional<std::string> read() {
    return atspi::foreground_browser_url(windows, browsers, clock, back_offs);
  }
  void bring_to_front(const platform::AppWindow& window) {
    windows.shown.insert(windows.shown.begin(), window);
  }

  const platform::AppWindow firefox_window{
      .app_name = "Firefox ESR", .app_id = "firefox-esr", .title = "A page", .pid = kFirefox};
  const platform::AppWindow chromium_window{
      .app_name = "Chromium", .app_id = "chromium", .title = "B page", .pid = kChromium};
  const platform::AppWindow editor_window{
      .app_name = "Text Editor", .app_id = "org.gnome.TextEditor", .pid = 300};
  platform::FakeWindows windows;
  platform::FakeBrowsers browsers;
  core::ManualClock clock;
  BackOffs back_offs;
};

TEST_F(QuietReader, GivesTheRawAddressOfTheFrontBrowserOnly) {
  EXPECT_EQ(read(), "https://example.com/a?b");
  bring_to_front(editor_window);
  EXPECT_EQ(read(), std::nullopt);
  windows.shown.clear();
  EXPECT_EQ(read(), std::nullopt);
  EXPECT_EQ(browsers.asked, std::vector{kFirefox});
}

TEST_F(QuietReader, LeavesAFamilyAloneAfterNoDocumentOrNoBus) {
  const struct {
    PageError error;
    std::chrono::milliseconds back_off;
  } cases[] = {{PageError::NoDocument, 60s}, {PageError::NoBus, 300s}};
  for (const auto& [error, back_off] : cases) {
    SCOPED_TRACE(back_off.count());
    back_offs.firefox = 0;
    browsers.asked.clear();
    browsers.pages[kFirefox] = core::fail(error);
    EXPECT_EQ(read(), std::nullopt);
    browsers.pages[kFirefox] = std::string("https://example.com/");
    clock.advance(back_off - 1ms);
    EXPECT_EQ(read(), std::nullopt);
    // Nor is another browser of the family, but one of another family is.
    bring_to_front({.app_id = "org.mozilla.firefox", .pid = 400});
    EXPECT_EQ(read(), std::nullopt);
    windows.shown.erase(windows.shown.begin());
    bring_to_front(chromium_window);
    std::ignore = read();
    windows.shown.erase(windows.shown.begin());
    clock.advance(1ms);
    EXPECT_EQ(read(), "https://example.com/");
    EXPECT_EQ(browsers.asked, (std::vector{kFirefox, kChromium, kFirefox}));
  }
}

TEST_F(QuietReader, ATimeOutLeavesTheBackOffAlone) {
  browsers.pages[kFirefox] = core::fail(PageError::TimedOut);
  EXPECT_EQ(read(), std::nullopt);
  EXPECT_EQ(back_offs.firefox, 0);
}

TEST_F(QuietReader, TheAccessRequestListsEachBrowserAndClearsTheBackOffOfThoseThatAnswer) {
  back_offs.firefox = clock.wall_ms() + 300'000;
  back_offs.chromium = clock.wall_ms() + 300'000;
  EXPECT_EQ(atspi::request_access_all(windows, browsers, back_offs),
            (std::vector<BrowserAccess>{{"Firefox ESR", "granted"}, {"Chromium", "unanswered"}}));
  EXPECT_EQ(browsers.enabled, 1);
  EXPECT_EQ(back_offs.firefox, 0);
  EXPECT_EQ(back_offs.chromium, clock.wall_ms() + 300'000);
  EXPECT_EQ(core::json::write(BrowserAccess{"Chromium", "unanswered"}),
            R"({"name":"Chromium","state":"unanswered"})");
}

}  // namespace
}  // namespace vemlar::browser
