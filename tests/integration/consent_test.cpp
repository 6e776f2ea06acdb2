// Consent in the whole agent, enrolled with the test server through the real keyring.

#include <chrono>
#include <csignal>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/files.h"
#include "integration/agent.h"
#include "platform/linux/secret_service_keychain.h"
#include "queue/keystore.h"
#include "queue/store.h"
#include "queue/test_queue.h"
#include "testserver/fixture.h"
#include "upload/credential.h"

namespace vemlar {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using testing::HasSubstr;

constexpr std::string_view kCapabilities =
    "app_usage,visited_url,screenshot_blur,auto_clock,notice_read,usb_events,live_view,live_video,"
    "remote_control,live_fallback,screen_label,idle_periods,remote_clock_out,after_shift";

// A computer enrolled with the test server whose queue holds one punch, before the agent starts.
class AgentConsent : public testing::Test {
 protected:
  AgentConsent() {
    EXPECT_TRUE(upload::store_device_credential(keychain, credential));
    EXPECT_TRUE(core::create_private_directory(test::agent_data_dir()));
    with_queue([](queue::store::QueueStore& store) {
      // Captured now: a record older than the server keeps is discarded before it is sent.
      EXPECT_TRUE(
          store.enqueue(queue::ItemKind::SessionClockIn, "{}", core::system_clock().wall_ms()));
    });
  }
  ~AgentConsent() override { org.server.refuse_connections(); }

  void with_queue(const std::function<void(queue::store::QueueStore&)>& use) {
    auto store = queue::store::QueueStore::open(path, key(), core::system_clock());
    ASSERT_TRUE(store.has_value());
    use(*store);
  }
  queue::keystore::Key key() { return queue::keystore::load_or_create_key(keychain).value(); }

  // The scopes that the running agent's gate grants, and those it holds as asked for.
  static std::string scopes_of(const test::DrivenAgent::Outcome& view) {
    if (!view) return view.error();
    std::string granted;
    std::string pending;
    for (const json::Value& row : view->at("scopes")) {
      const std::string name = row.at("scope").get<std::string>();
      if (row.at("granted").get<bool>()) granted += name + " ";
      if (row.at("pending").get<bool>()) pending += name + " ";
    }
    return "granted " + granted + "pending " + pending;
  }

  testserver::Organisation org;
  platform::SecretServiceKeychain keychain;
  const upload::DeviceCredential credential = test::credential_of(org.devices.enrol());
  const std::filesystem::path path = test::agent_data_dir() / "queue.db";
};

TEST_F(AgentConsent, AsksAtStartAndHoldsWhatTheServerSays) {
  org.consent.set(credential.device_id,
                  {.granted = {"usb_devices", "screenshots"},
                   .pending = {{"visited_url", "Pages"}, {"camera", "Camera"}}});
  test::DrivenAgent agent({{"VEMLAR_API_URL", org.server.url()}, {"TZ", "Europe/Berlin"}});

  std::string scopes;
  ASSERT_TRUE(eventually([&] {
    scopes = scopes_of(agent.invoke("consent_view"));
    return scopes.starts_with("granted s");
  })) << scopes
      << agent.process().output();
  EXPECT_EQ(scopes, "granted screenshots usb_devices pending visited_url camera ");
  const auto queries = org.consent.queries(credential.device_id);
  ASSERT_FALSE(queries.empty());
  EXPECT_EQ(queries[0], fmt::format("agentVersion=0.11.0&capabilities={}&unattended=0"
                                    "&deadLetters=0&tz=Europe%2FBerlin",
                                    kCapabilities));
}

TEST_F(AgentConsent, AfterARestartWithTheServerDownAKeptAnswerHoldsForItsGrace) {
  const int64_t three_days_ago = core::system_clock().wall_ms() - 3 * 86'400'000;
  for (const char* basis : {"employment", "consent"}) {
    SCOPED_TRACE(basis);
    const std::string kept =
        fmt::format(R"({{"apiVersion":"v1","granted":[{{"scope":"screenshots"}}],)"
                    R"("notice":{{"version":"1","text":"t","basis":"{}"}}}})",
                    basis);
    with_queue([&](queue::store::QueueStore& store) {
      EXPECT_TRUE(store.save_consent(kept, three_days_ago));
    });
    org.server.forget_requests();
    org.server.script("/v1/devices/consent", {.status = 503}, 10);

    test::DrivenAgent agent({{"VEMLAR_API_URL", org.server.url()}});
    ASSERT_TRUE(eventually([&] { return !org.server.requests("/v1/devices/consent").empty(); }));
    EXPECT_EQ(scopes_of(agent.invoke("consent_view")), basis == std::string_view("employment")
                                                           ? "granted screenshots pending "
                                                           : "granted pending ");
    agent.process().signal(SIGTERM);
    agent.process().wait();
  }
}

TEST_F(AgentConsent, ThePageChangesConsentAndTheUnattendedSwitch) {
  org.consent.set(credential.device_id, {.granted = {"screenshots", "usb_devices"}});
  with_queue([](queue::store::QueueStore& store) {
    EXPECT_TRUE(store.enqueue(queue::ItemKind::Screenshot, "{}", core::system_clock().wall_ms()));
  });
  // The punch would otherwise leave before the test has looked.
  org.server.script("/v1/ingest", {.status = 503}, 100);
  test::DrivenAgent agent({{"VEMLAR_API_URL", org.server.url()}});

  const auto view = agent.invoke("change_consent",
                                 {{"grant", json::Value::array()}, {"withdraw", {"screenshots"}}});
  EXPECT_THAT(scopes_of(view), HasSubstr("granted usb_devices pending"));
  EXPECT_EQ(org.consent.state(credential.device_id).granted,
            std::vector<std::string>{"usb_devices"});
  const auto rows = test::outbox_rows(path, key());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].kind, "session_clock_in");

  EXPECT_EQ(agent.invoke("set_unattended", {{"on", true}}), json::Value(true));
  EXPECT_EQ(core::read_file(test::agent_data_dir() / "remote-control.json"),
            R"({"unattended":true})");
  EXPECT_THAT(org.consent.queries(credential.device_id).back(), HasSubstr("&unattended=1&"));
}

TEST_F(AgentConsent, RefusedTokensAtTheStartSignNothingOutAndTheRecordsArriveLater) {
  // A token service's hiccup: each task that asks first is refused.
  org.server.script("/v1/devices/token", {.status = 401}, 4);
  test::DrivenAgent agent({{"VEMLAR_API_URL", org.server.url()}});

  EXPECT_TRUE(eventually([&] {
    return agent.process().output().contains(
        "vemlar-agent: capture stopped, device credential rejected; consent cannot be "
        "confirmed\n");
  })) << agent.process().output();
  // Once tokens are granted again the punch goes, a minute later at most, and nobody is signed
  // out: a refusal revokes only once it has lasted ten minutes.
  const auto arrived = [&] { return !org.intake.records().empty(); };
  EXPECT_TRUE(eventually(arrived) || eventually(arrived));
  EXPECT_TRUE(upload::load_device_credential(keychain).value());
  EXPECT_FALSE(agent.process().output().contains("uploads stopped"));
}

}  // namespace
}  // namespace vemlar
