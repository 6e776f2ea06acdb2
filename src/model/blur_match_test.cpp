#include <cstdio>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "model/blur.h"

namespace vemlar::blur {
namespace {

using ::testing::ElementsAre;
using ::testing::Optional;

using Text = std::optional<std::string>;

TEST(AppKeyTest, Cases) {
  const struct {
    std::string_view name;
    std::string_view key;
  } cases[] = {
      {" Slack\u200b", "slack"},
      {"\u00adSl\u200eack\ufeff", "slack"},
      {"a\u200cb\u200dc", "a\u200cb\u200dc"},  // Joiners stay.
      {"\u3000\u00a0Firefox ESR\u2029", "firefox esr"},  // Unicode white space.
      {"\u0130STANBUL", "i\u0307stanbul"},  // Full mapping, no Turkish rules.
      {"\u039f\u0394\u03a3", "\u03bf\u03b4\u03c2"},  // With the final sigma.
      {"\u1e9e", "\u00df"},
      {"\xff" "A", "\ufffda"},
      {"", ""},
      {" \u200b ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(app_key(c.name), c.key) << c.name;

  std::string long_name;
  for (int i = 0; i < 600; ++i) long_name += "\u00c9";
  std::string kept;
  for (int i = 0; i < 512; ++i) kept += "\u00e9";
  EXPECT_EQ(app_key(long_name), kept);
}

TEST(IsBrowserTest, NamesAndIds) {
  const struct {
    std::string_view name;
    Text id;
    bool browser;
  } cases[] = {
      {"Google Chrome", std::nullopt, true},
      {" Firefox ESR ", std::nullopt, true},
      {"firefox-esr", std::nullopt, true},
      {"ARC", std::nullopt, true},
      {"Archive Utility", std::nullopt, false},
      {"Terminal", std::nullopt, false},
      {"Web", "org.chromium.Chromium", true},
      {"Web", "COM.Google.Chrome.canary", true},
      {"Web", "org.mozilla.firefox", true},
      {"Web", "firefox-esr", true},
      {"Web", "chromium.desktop", true},
      {"Web", "org.gnome.Epiphany", true},
      {"Web", "chromiumos-helper", false},
      {"Web", "", false},
      {"Files", "org.gnome.Nautilus", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_browser(c.name, c.id), c.browser) << c.name << " " << c.id.value_or("-");
  }
}

TEST(HostOfTest, LowerCaseHostOrNone) {
  EXPECT_THAT(host_of("https://Mail.Example.com:8443/x?y"), Optional(std::string("mail.example.com")));
  EXPECT_THAT(host_of("http://[::1]/"), Optional(std::string("[::1]")));
  EXPECT_THAT(host_of("foo://OPAQUE/"), Optional(std::string("opaque")));
  EXPECT_EQ(host_of("file:///tmp/x"), std::nullopt);
  EXPECT_EQ(host_of("example.com"), std::nullopt);
  EXPECT_EQ(host_of("about:blank"), std::nullopt);
  EXPECT_EQ(host_of("https://"), std::nullopt);
}

BlurList sample_list() {
  BlurList list;
  list.groups["chat"].apps = {"slack", "Discord"};
  list.groups["social"].domains = {"d.t", "social.example"};
  list.groups["finance"].titles = {"budget"};
  list.groups["zeta"].domains = {"zeta.example"};
  list.except.apps = {"Safe App"};
  list.except.domains = {"m.d.t"};
  return list;
}

TEST(ShouldBlurTest, Cases) {
  const BlurList list = sample_list();
  const struct {
    const char* what;
    Text app;
    Text host;
    Text title;
    bool browser;
    Text reason;
  } cases[] = {
      {"app key on both sides", " Slack\u200b", std::nullopt, std::nullopt, false, "chat"},
      {"entry keyed too", "discord", std::nullopt, std::nullopt, false, "chat"},
      {"www and a parent domain", "Safari", "WWW.M2.D.T", std::nullopt, true, "social"},
      {"excepted subdomain", "Safari", "www.m.d.t", std::nullopt, true, std::nullopt},
      {"host trimmed", "Safari", "  social.example ", std::nullopt, true, "social"},
      {"last label alone never", "Safari", "t", std::nullopt, true, std::nullopt},
      {"one label skips titles", "Safari", "intranet", "Q3 Budget", true, std::nullopt},
      {"unknown host skips titles", "Safari", "other.example", "Q3 Budget", true, std::nullopt},
      {"empty host tries titles", "Safari", " ", "Q3 Budget", true, "finance"},
      {"title in a browser", "Safari", std::nullopt, "Q3 Budget", true, "finance"},
      {"title not in a browser", "Notes", std::nullopt, "Q3 Budget", false, std::nullopt},
      {"excepted app", "safe app", "d.t", "budget", true, std::nullopt},
      {"empty app name", "", "d.t", std::nullopt, true, "social"},
      {"www alone stays", "Safari", "www", std::nullopt, true, std::nullopt},
      {"empty label counts", "Safari", "a..zeta.example", std::nullopt, true, "zeta"},
      {"nothing given", std::nullopt, std::nullopt, std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(should_blur(list, c.app, c.host, c.title, c.browser), c.reason) << c.what;
  }
}

TEST(ShouldBlurTest, TitleWordsAreUsedAsSent) {
  BlurList list;
  list.groups["custom"].titles = {"Budget"};
  EXPECT_EQ(should_blur(list, "Safari", std::nullopt, "Q3 Budget", true), std::nullopt);
  list.groups["custom"].titles = {"bücher"};
  EXPECT_EQ(should_blur(list, "Safari", std::nullopt, "BÜCHER", true), "custom");
  // An empty word matches every titled browser window without a host.
  list.groups["custom"].titles = {""};
  EXPECT_EQ(should_blur(list, "Safari", std::nullopt, "x", true), "custom");
  EXPECT_EQ(should_blur(list, "Safari", std::nullopt, "", true), std::nullopt);
}

TEST(ShouldBlurTest, EverythingAndTheReasonOrder) {
  BlurList list;
  list.groups["zeta"].apps = {"app"};
  list.groups["custom"].apps = {"app"};
  EXPECT_EQ(should_blur(list, "App", std::nullopt, std::nullopt, false), "custom");
  list.everything = true;
  EXPECT_EQ(should_blur(list, std::nullopt, std::nullopt, std::nullopt, false), "custom");
  EXPECT_EQ(should_blur(BlurList{}, "App", "d.t", "budget", true), std::nullopt);
}

screen::ScreenWindow window(std::string app, Text title = std::nullopt, Text id = std::nullopt) {
  return {.frame = {0, 0, 10, 10}, .bundle_id = std::move(id), .title = std::move(title),
          .app_name = std::move(app)};
}

TEST(WindowReasonsTest, TheHostBelongsToTheFrontWindowOfTheFrontApp) {
  const BlurList list = sample_list();
  const std::vector<screen::ScreenWindow> windows = {
      window("Slack"), window("Chromium", "Budget sheet"), window("Chromium", "News"),
      window("Notes", "budget")};
  // The front browser window has the host (and so is not judged by its title); the second one
  // of the same browser is judged by its title.
  EXPECT_THAT(window_reasons(list, windows, " chromium", "news.example"),
              ElementsAre(Optional(uint8_t{1}), std::nullopt, std::nullopt, std::nullopt));
  EXPECT_THAT(window_reasons(list, windows, "Chromium", "d.t"),
              ElementsAre(Optional(uint8_t{1}), Optional(uint8_t{2}), std::nullopt,
                          std::nullopt));
  // Without a front application nobody gets the host.
  EXPECT_THAT(window_reasons(list, windows, std::nullopt, "d.t"),
              ElementsAre(Optional(uint8_t{1}), Optional(uint8_t{3}), std::nullopt,
                          std::nullopt));
  EXPECT_THAT(window_reasons(list, {}, "Chromium", "d.t"), ElementsAre());
}

std::string fmt_name(int i) {
  char name[8];
  std::snprintf(name, sizeof name, "g%03d", i);
  return name;
}

TEST(WindowReasonsTest, ReasonsPastThe255thStillBlur) {
  BlurList list;
  for (int i = 0; i < 300; ++i) list.groups[fmt_name(i)].apps = {fmt_name(i)};
  const auto numbers = window_reasons(
      list, {window(fmt_name(0)), window(fmt_name(254)), window(fmt_name(255)), window(fmt_name(299))},
      std::nullopt, std::nullopt);
  EXPECT_THAT(numbers, ElementsAre(Optional(uint8_t{1}), Optional(uint8_t{255}),
                                   Optional(uint8_t{255}), Optional(uint8_t{255})));
}

}  // namespace
}  // namespace vemlar::blur
