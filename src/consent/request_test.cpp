#include "consent/request.h"

#include <chrono>

#include <fmt/format.h>
#include <gmock/gmock.h>

#include "consent/unattended.h"
#include "core/text.h"
#include "proxy/proxy.h"
#include "testing/sandbox.h"
#include "testserver/fixture.h"

namespace vemlar::upload {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kCapabilities =
    "app_usage,visited_url,screenshot_blur,auto_clock,notice_read,usb_events,live_view,live_video,"
    "remote_control,live_fallback,screen_label,idle_periods,remote_clock_out,after_shift";

TEST(TzParam, SendsOnlyPlainZoneNames) {
  const struct {
    std::optional<std::string_view> zone;
    std::string_view param;
  } kCases[] = {
      {"Europe/Berlin", "&tz=Europe%2FBerlin"},
      {"Etc/GMT+3", "&tz=Etc%2FGMT%2B3"},
      {"America/Port-au-Prince", "&tz=America%2FPort-au-Prince"},
      {"UTC", "&tz=UTC"},
      {"Europe/Ber lin", ""},
      {"Europe/Berlin.x", ""},
      {"Europe/M\u00fcnchen", ""},
      {"&unattended=1", ""},
      {std::string_view("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"),
       "&tz=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
      {std::string_view("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"), ""},
      {"", ""},
      {std::nullopt, ""},
  };
  for (const auto& each : kCases) EXPECT_EQ(tz_param(each.zone), each.param) << *each.zone;
}

TEST(SystemZone, FromTheVariableThenTheFileThenTheLink) {
  const test::TempDir etc;
  EXPECT_EQ(system_zone(":Europe/Berlin", etc.path()), "Europe/Berlin");
  EXPECT_EQ(system_zone("Asia/Tokyo", etc.path()), "Asia/Tokyo");
  EXPECT_EQ(system_zone("/usr/share/zoneinfo/Asia/Tokyo", etc.path()), "Asia/Tokyo");
  EXPECT_EQ(system_zone(std::nullopt, etc.path()), std::nullopt);

  std::filesystem::create_symlink("../usr/share/zoneinfo/America/Port-au-Prince",
                                  etc / "localtime");
  EXPECT_EQ(system_zone("", etc.path()), "America/Port-au-Prince");
  test::put_file(etc / "timezone", "  Europe/Lisbon\nnext line\n");
  EXPECT_EQ(system_zone(std::nullopt, etc.path()), "Europe/Lisbon");
  test::put_file(etc / "timezone", "\n");
  EXPECT_EQ(system_zone(std::nullopt, etc.path()), "America/Port-au-Prince");
}

TEST(ConsentQuery, PutsItsPartsInTheirOrder) {
  EXPECT_EQ((ConsentQuery{}.path()),
            fmt::format("v1/devices/consent?agentVersion=0.11.0&capabilities={}&unattended=0",
                        kCapabilities));
  EXPECT_EQ((ConsentQuery{.proxy_installed = true,
                          .policy_state = "on",
                          .unattended = true,
                          .dead_letters = 0,
                          .zone = "Europe/Berlin"}
                 .path()),
            "v1/devices/consent?agentVersion=0.11.0&capabilities=app_usage,visited_url,"
            "network_policy,screenshot_blur,auto_clock,notice_read,usb_events,live_view,"
            "live_video,remote_control,live_fallback,screen_label,idle_periods,remote_clock_out,"
            "after_shift&policyState=on&unattended=1&deadLetters=0&tz=Europe%2FBerlin");
  // Raw, the proxy's words would add a parameter of their own.
  EXPECT_THAT((ConsentQuery{.policy_state = "on&unattended=1 #\u00e9~._-"}.path()),
              testing::HasSubstr("&policyState=on%26unattended%3D1%20%23%C3%A9~._-&unattended=0"));
}

// A proxy child that answers its control requests from a test server.
struct StubProxy : proxy::Supervisor {
  explicit StubProxy(testserver::Server& server) : server(server) {}
  std::optional<proxy::ControlEndpoint> endpoint() const override {
    const std::string url = server.url();
    return proxy::ControlEndpoint{
        core::parse_integer<uint16_t>(url.substr(url.rfind(':') + 1)).value(), "proxy-token"};
  }
  testserver::Server& server;
};

struct ConsentRequest : testing::Test, test::ServerFixture {
  ConsentRequest() {
    org.consent.set(credential.device_id, {.granted = {"screenshots"}});
    proxy_server.route("GET", "/state", [](const testserver::Request& request) {
      if (request.header("authorization") != "Bearer proxy-token") return testserver::Response{401};
      return testserver::Response{.body = " on&unattended=1\n"};
    });
  }
  ~ConsentRequest() override {
    proxy::CURRENT.set(nullptr);
    unattended::ALLOWED = false;
    proxy_server.refuse_connections();
  }

  std::string sent_query() { return org.consent.queries(credential.device_id).back(); }

  testserver::Server proxy_server{clock};
  const test::ScopedEnv zone{"TZ", ":Etc/GMT+3"};
};

TEST_F(ConsentRequest, TellsTheServerWhatThisAgentIs) {
  unattended::ALLOWED = true;
  const auto kept = runtime.block_on(fetch_consent_kept(client, 2)).value();
  EXPECT_TRUE(kept.refresh.gate.allows(consent::ConsentScope::Screenshots));
  EXPECT_EQ(ConsentResponse::from_text(kept.text).value().granted.at(0).scope, "screenshots");
  EXPECT_EQ(sent_query(),
            fmt::format("agentVersion=0.11.0&capabilities={}&unattended=1&deadLetters=2"
                        "&tz=Etc%2FGMT%2B3",
                        kCapabilities));

  proxy::CURRENT.set(std::make_shared<StubProxy>(proxy_server));
  ASSERT_TRUE(runtime.block_on(fetch_consent(client)));
  EXPECT_THAT(sent_query(),
              testing::HasSubstr("&policyState=on%26unattended%3D1&unattended=1&tz="));
}

TEST_F(ConsentRequest, GoesWithoutAPolicyStateWhenTheProxyFails) {
  proxy::CURRENT.set(std::make_shared<StubProxy>(proxy_server));
  for (testserver::Response broken :
       {testserver::Response{.status = 500, .body = "on"}, testserver::Response{.body = " \n"},
        testserver::Response{.fault = testserver::Fault::Hang}}) {
    proxy_server.script("/state", broken);
    ASSERT_TRUE(runtime.block_on(fetch_consent(client)));
    EXPECT_THAT(sent_query(), testing::Not(testing::HasSubstr("policyState")));
  }
}

TEST_F(ConsentRequest, EachFailureHasItsError) {
  const auto answer = [&](testserver::Response response, size_t times = 1) {
    server.script("/v1/devices/consent", std::move(response), times);
    const auto refresh = runtime.block_on(fetch_consent(client));
    return refresh ? std::string("ok") : text(refresh.error());
  };
  EXPECT_EQ(answer({.status = 401}, 2), "device credential rejected");
  EXPECT_EQ(answer({.status = 401}), "ok");
  EXPECT_EQ(answer({.status = 503}), "unexpected HTTP status 503");
  EXPECT_EQ(answer({.body = "{}"}), "could not read a kept server answer");
  EXPECT_EQ(answer({.body = R"({"apiVersion":"v2","granted":[]})"}),
            R"(ingestion protocol mismatch: server apiVersion "v2")");
  EXPECT_EQ(answer({.fault = testserver::Fault::Drop}), "HTTP client error");
}

TEST_F(ConsentRequest, TheChangeTellsARejectionFromAnUnknownEndpoint) {
  const ConsentChangeRequest change{.notice_version = "1",
                                    .withdraw = {consent::ConsentScope::Screenshots}};
  const auto post = [&](std::optional<testserver::Response> response) {
    if (response) server.script("/v1/devices/consent", *response);
    const auto refresh = runtime.block_on(post_consent_change(client, change));
    return refresh ? std::string("ok") : text(refresh.error());
  };
  EXPECT_EQ(post({{.status = 409}}),
            "consent change rejected: notice changed or scope not pending");
  EXPECT_EQ(post({{.status = 404}}), "server does not support consent change");
  EXPECT_EQ(post({{.body = "not json"}}), "HTTP client error");
  EXPECT_EQ(post(std::nullopt), "ok");
  EXPECT_TRUE(org.consent.state(credential.device_id).granted.empty());
  EXPECT_EQ(server.requests("/v1/devices/consent").back().body,
            R"({"apiVersion":"v1","noticeVersion":"1","withdraw":["screenshots"]})");
}

}  // namespace
}  // namespace vemlar::upload
