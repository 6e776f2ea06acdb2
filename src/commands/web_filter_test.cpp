#include "commands/web_filter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files.h"
#include "proxy/proxy.h"
#include "testing/sandbox.h"
#include "testing/test_application.h"

namespace vemlar::commands {
namespace {

constexpr int64_t kHour = 3'600'000;

TEST(WebFilter, EnforcesOnlyInWorkingTimeWithTheScope) {
  const auto granted = consent::ConsentGate::from_scopes({"network_policy"});
  const auto other = consent::ConsentGate::from_scopes({"screenshots"});
  const int64_t now = 100 * kHour;
  const struct {
    const char* what;
    const consent::ConsentGate& gate;
    session::SessionState session;
    bool enforcing;
  } kCases[] = {
      {"12 h - 1 ms", granted, {.since_ms = now - 12 * kHour + 1, .clocked_in = true}, true},
      {"12 h exactly", granted, {.since_ms = now - 12 * kHour, .clocked_in = true}, false},
      {"12 h + 1 ms", granted, {.since_ms = now - 12 * kHour - 1, .clocked_in = true}, false},
      {"no clock-in time", granted, {.clocked_in = true}, true},
      {"clock-in far ahead", granted, {.since_ms = INT64_MAX, .clocked_in = true}, true},
      {"clock-in far behind", granted, {.since_ms = INT64_MIN, .clocked_in = true}, false},
      {"on a break",
       granted,
       {.since_ms = now - kHour, .paused_since_ms = now - 1, .clocked_in = true},
       false},
      {"clocked out", granted, {}, false},
      {"without the scope", other, {.since_ms = now - kHour, .clocked_in = true}, false},
  };
  for (const auto& one : kCases) {
    EXPECT_EQ(enforcing(one.gate, one.session, now), one.enforcing) << one.what;
  }
}

class Certificate : public ::testing::Test, public test::TestApplication {
 protected:
  const test::TempDir home_;
  const test::ScopedEnv config_{"XDG_CONFIG_HOME", (home_ / "config").string()};
  const test::ScopedEnv home_env_{"HOME", home_.path().string()};
  const std::filesystem::path dir_ = data_dir.path();
};

TEST_F(Certificate, StatusReadsTheChildsFiles) {
  const auto gate = consent::ConsentGate::from_scopes({"network_policy"});
  BlockingStatus status = blocking_status(app, gate);
  EXPECT_EQ(json::write(status),
            R"({"available":false,"granted":true,"pacUrl":null,"pacMoved":false,)"
            R"("certificatePath":null,"certificateExpires":null,"certificateRenew":false,)"
            R"("certificateMade":false})");

  const std::pair<std::string_view, std::optional<std::string>> kExpiries[] = {
      {"2027-06-30\n", "2027-06-30"},
      {"  2027-06-30  ", "2027-06-30"},
      {"2027-06-30T10:00:00Z\n", std::nullopt},
      {"2027/06/30", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, shown] : kExpiries) {
    test::put_file(dir_ / "vemlar-ca.expires", text);
    EXPECT_EQ(blocking_status(app, {}).certificate_expires, shown) << text;
  }
  test::put_file(dir_ / "vemlar-ca.crt.pem", "current");
  test::put_file(dir_ / "vemlar-ca.next.crt.pem", "next");
  status = blocking_status(app, {});
  EXPECT_FALSE(status.granted);
  EXPECT_TRUE(status.certificate_made);
  EXPECT_TRUE(status.certificate_renew);
  // Without a supervisor nothing is said of an export.
  EXPECT_EQ(status.certificate_path, std::nullopt);
}

TEST_F(Certificate, ExportTakesTheNextCertificateFirst) {
  const std::string none = "No certificate yet — it is created the first time blocking runs.";
  EXPECT_EQ(export_certificate(app), runtime::CommandResult<std::string>(core::fail(none)));

  // No download folder is named: the data directory takes it.
  test::put_file(dir_ / "vemlar-ca.crt.pem", "current");
  EXPECT_EQ(export_certificate(app), (dir_ / "Vemlar-certificate.crt").string());
  EXPECT_EQ(core::read_file(dir_ / "Vemlar-certificate.crt"), "current");

  const auto downloads = home_ / "Fetched";
  std::filesystem::create_directories(downloads);
  test::put_file(home_ / "config/user-dirs.dirs",
                 "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
  test::put_file(dir_ / "vemlar-ca.next.crt.pem", "next");
  EXPECT_EQ(export_certificate(app), (downloads / "Vemlar-certificate.crt").string());
  EXPECT_EQ(core::read_file(downloads / "Vemlar-certificate.crt"), "next");

  app.manage(std::make_shared<proxy::Supervisor>());
  EXPECT_EQ(blocking_status(app, {}).certificate_path,
            (downloads / "Vemlar-certificate.crt").string());
}

}  // namespace
}  // namespace vemlar::commands
