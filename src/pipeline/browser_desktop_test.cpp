// Real browsers on the test desktop, with the accessibility bus on, showing pages of a local
// server.

#include <filesystem>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "core/manual_clock.h"
#include "pipeline/browser.h"
#include "pipeline/sensors.h"
#include "platform/linux/glib_ptr.h"
#include "platform/linux/linux_sensing.h"
#include "testing/process.h"
#include "testing/sandbox.h"
#include "testserver/server.h"

namespace vemlar::browser {

void PrintTo(const BrowserAccess& access, std::ostream* out) {
  *out << access.name << ": " << access.state;
}

namespace {

using namespace std::chrono_literals;

bool installed(const char* program) {
  return std::filesystem::exists(std::filesystem::path("/usr/bin") / program);
}

bool a11y_bus_answers() {
  const platform::GObjectPtr<GDBusConnection> bus(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  const platform::GVariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr));
  return reply != nullptr;
}

class Browsers : public testing::Test {
 protected:
  Browsers() {
    server_.route("GET", "/page", [](const testserver::Request&) {
      return testserver::Response{
          .body =
              "<!doctype html><html><head><title>Vemlar page</title></head>"
              "<body><h1>Hello</h1><p>A page of the test server.</p></body></html>",
          .headers = {{"Content-Type", "text/html; charset=utf-8"}}};
    });
  }

  void SetUp() override { ASSERT_TRUE(window_manager_.wait_for_output("managing")); }

  void turn_accessibility_on() {
    a11y_bus_.emplace(std::vector<std::string>{"/usr/libexec/at-spi-bus-launcher",
                                               "--launch-immediately", "--a11y=1"});
    ASSERT_TRUE(test::eventually(a11y_bus_answers));
  }

  // The address as a page of the server has it, secrets and all.
  [[nodiscard]] std::string page_url() const { return server_.url() + "/page?token=secret#top"; }
  [[nodiscard]] std::string clean_url() const { return "http://127.0.0.1/page"; }

  void start_firefox() {
    test::put_file(profiles_ / "firefox/user.js",
                   "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
                   "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
                   "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n"
                   "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
                   "user_pref(\"toolkit.telemetry.reportingpolicy.firstRun\", false);\n"
                   "user_pref(\"browser.tabs.warnOnClose\", false);\n");
    firefox_.emplace(std::vector<std::string>{"firefox-esr", "--no-remote", "--profile",
                                              (profiles_ / "firefox").string(), page_url()});
  }

  void start_chromium(bool with_accessibility) {
    std::vector<std::string> arguments = {
        "chromium",       "--no-sandbox",
        "--no-first-run", "--no-default-browser-check",
        "--disable-gpu",  "--user-data-dir=" + (profiles_ / "chromium").string()};
    if (with_accessibility) arguments.emplace_back("--force-renderer-accessibility=basic");
    arguments.push_back(page_url());
    chromium_.emplace(arguments);
  }

  [[nodiscard]] bool in_front(std::string_view app_id) {
    const auto front = linux_.windows.front();
    return front && front->app_id == app_id;
  }

  // Reads until the page is there, letting each back-off pass on the test's clock.
  [[nodiscard]] std::optional<std::string> url_when_shown() {
    std::optional<std::string> url;
    std::ignore = test::eventually([&] {
      url = sensors_.url();
      clock_.advance(kNoBusBackOffMs * 1ms);
      return url.has_value();
    });
    return url;
  }

  // Browsers must not see the test's own bus settings turned off.
  const test::ScopedEnv bridge_{"NO_AT_BRIDGE", std::nullopt};
  test::Process window_manager_{{"openbox", "--sm-disable", "--startup", "echo managing"}};
  test::TempDir profiles_;
  core::ManualClock clock_;
  testserver::Server server_{clock_};
  std::optional<test::Process> a11y_bus_;
  std::optional<test::Process> firefox_;
  std::optional<test::Process> chromium_;
  platform::LinuxSensing linux_;
  pipeline::Sensors sensors_ = pipeline::sensors_of(linux_.sensing(), clock_);
};

TEST_F(Browsers, FirefoxGivesItsFrontTabsCleanedAddress) {
  if (!installed("firefox-esr")) GTEST_SKIP() << "firefox-esr is not installed on this computer";
  turn_accessibility_on();
  start_firefox();
  EXPECT_EQ(url_when_shown(), clean_url());
}

TEST_F(Browsers, ChromiumGivesItsAddressWithTheRendererFlag) {
  if (!installed("chromium")) GTEST_SKIP() << "chromium is not installed on this computer";
  turn_accessibility_on();
  start_chromium(true);
  EXPECT_EQ(url_when_shown(), clean_url());
}

TEST_F(Browsers, WithoutTheBusNoBrowserIsAskedForFiveMinutesUnlessAccessIsGranted) {
  if (!installed("firefox-esr")) GTEST_SKIP() << "firefox-esr is not installed on this computer";
  start_firefox();
  ASSERT_TRUE(test::eventually([&] { return in_front("firefox-esr"); }));
  EXPECT_EQ(sensors_.url(), std::nullopt);
  EXPECT_EQ(BACKOFF.firefox, clock_.wall_ms() + kNoBusBackOffMs);

  // Firefox shows its pages to a bus that comes on after it started.
  turn_accessibility_on();
  EXPECT_EQ(sensors_.url(), std::nullopt);
  EXPECT_EQ(request_browser_access(linux_.windows, linux_.browsers),
            (std::vector<BrowserAccess>{{"Firefox ESR", "granted"}}));
  EXPECT_EQ(BACKOFF.firefox, 0);
  EXPECT_EQ(sensors_.url(), clean_url());
}

TEST_F(Browsers, ChromiumWithoutTheFlagIsUnansweredAndLeftAloneForAMinute) {
  if (!installed("chromium") || !installed("firefox-esr")) {
    GTEST_SKIP() << "chromium or firefox-esr is not installed on this computer";
  }
  turn_accessibility_on();
  start_firefox();
  ASSERT_EQ(url_when_shown(), clean_url());
  start_chromium(false);
  ASSERT_TRUE(test::eventually([&] { return in_front("chromium"); }));
  // Its window is there before its pages are, which it never shows without the flag.
  ASSERT_TRUE(test::eventually([&] { return !server_.requests("/page").empty(); }));
  EXPECT_EQ(sensors_.url(), std::nullopt);
  EXPECT_EQ(BACKOFF.chromium, clock_.wall_ms() + kNoDocumentBackOffMs);

  EXPECT_EQ(request_browser_access(linux_.windows, linux_.browsers),
            (std::vector<BrowserAccess>{{"Chromium Web Browser", "unanswered"},
                                        {"Firefox ESR", "granted"}}));
}

}  // namespace
}  // namespace vemlar::browser
