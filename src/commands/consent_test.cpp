#include "commands/consent.h"

#include <gmock/gmock.h>

#include "consent/unattended.h"
#include "core/files.h"
#include "diagnostics/diagnostics.h"
#include "model/live.h"
#include "model/update.h"
#include "queue/test_queue.h"
#include "testing/test_application.h"
#include "testserver/fixture.h"
#include "upload/drain.h"
#include "upload/purge.h"

namespace vemlar::commands {
namespace {

using namespace std::chrono_literals;
using consent::ConsentScope;
using testing::ElementsAre;
using testing::HasSubstr;

const std::string kControlled =
    "Somebody is controlling this computer. Press Stop on the bar at the top of the screen first.";

TEST(ConsentView, ListsTheEightScopesThenThoseItDoesNotKnow) {
  consent::ConsentGate gate = consent::ConsentGate::from_scopes({"screenshots"});
  gate.pending = {{"camera", "Your camera"}, {"usb_devices", "USB devices"}, {"usb_devices", "2"}};
  gate.app_usage = true;
  gate.employment_basis = true;
  gate.notice_unread = "3";
  gate.blur = blur::BlurList{.groups = {{"social", {}}, {"chat", {}}}};
  EXPECT_EQ(json::write(consent_view_of(gate)),
            R"({"scopes":[)"
            R"({"scope":"idle_activity_level","granted":false,"pending":false,"label":null,)"
            R"("needsScreenRecording":false},)"
            R"({"scope":"active_app_name","granted":false,"pending":false,"label":null,)"
            R"("needsScreenRecording":false},)"
            R"({"scope":"window_title","granted":false,"pending":false,"label":null,)"
            R"("needsScreenRecording":true},)"
            R"({"scope":"screenshots","granted":true,"pending":false,"label":null,)"
            R"("needsScreenRecording":true},)"
            R"({"scope":"visited_url","granted":false,"pending":false,"label":null,)"
            R"("needsScreenRecording":false},)"
            R"({"scope":"network_policy","granted":false,"pending":false,"label":null,)"
            R"("needsScreenRecording":false},)"
            R"({"scope":"usb_devices","granted":false,"pending":true,"label":"USB devices",)"
            R"("needsScreenRecording":false},)"
            R"({"scope":"screen_label","granted":false,"pending":false,"label":null,)"
            R"("needsScreenRecording":true},)"
            R"({"scope":"camera","granted":false,"pending":true,"label":"Your camera",)"
            R"("needsScreenRecording":false}],)"
            R"("appUsage":true,"told":true,"blurred":["chat","social"],"noticeUnread":"3"})");
  EXPECT_THAT(json::write(consent_view_of({})), HasSubstr(R"("blurred":null,"noticeUnread":null)"));
}

// "granted" and "pending" of a scope's row in a consent view.
std::string row_of(const std::string& view, std::string_view scope) {
  const json::Value parsed = json::parse(view).value();
  for (const json::Value& row : parsed.at("scopes")) {
    if (row.at("scope").get<std::string>() == scope) {
      return json::write(
          json::Value{{"granted", row.at("granted")}, {"pending", row.at("pending")}});
    }
  }
  return "none";
}
constexpr const char* kGranted = R"({"granted":true,"pending":false})";
constexpr const char* kNeither = R"({"granted":false,"pending":false})";

// An enrolled computer with a real queue, its commands and a server that knows it.
struct ConsentCommands : testing::Test, test::TestApplication {
  ConsentCommands() {
    register_consent(app.commands);
    app.manage(gate);
    app.manage(update);
    app.manage(queue.handle());
    upload::purge::set_dir(data_dir.path());
    EXPECT_TRUE(upload::store_device_credential(keychain, credential));
    org.consent.set(credential.device_id, {.granted = {"screenshots", "usb_devices"},
                                           .pending = {{"visited_url", "Pages"}},
                                           .notice_version = "2"});
  }
  ~ConsentCommands() override {
    live::CONTROLLING = false;
    live::STOP = false;
    unattended::ALLOWED = false;
    org.server.refuse_connections();
  }

  std::string call(std::string command, std::string_view arguments = "{}") {
    const auto reply = invoke(std::move(command), arguments);
    return reply ? json::write(*reply) : reply.error();
  }
  size_t requests() { return org.server.requests("/v1/devices/consent").size(); }
  void add(queue::ItemKind kind, std::string payload = "{}") {
    ASSERT_TRUE(app.async.block_on(queue->enqueue(kind, std::move(payload))));
  }
  std::vector<std::string> kinds_left() {
    std::vector<std::string> kinds;
    for (const auto& row : queue.rows()) kinds.push_back(row.kind);
    return kinds;
  }

  testserver::Organisation org{clock};
  const upload::DeviceCredential credential = test::credential_of(org.devices.enrol());
  const test::ScopedEnv base{"VEMLAR_API_URL", org.server.url()};
  test::TestQueue queue{clock};
  pipeline::SharedGate gate;
  update::SharedUpdate update = update::shared();
};

TEST_F(ConsentCommands, ChangeConsentPostsAgainstTheNoticeInForceAndPurgesBeforeItReplies) {
  add(queue::ItemKind::Screenshot);
  add(queue::ItemKind::UsbDevice);
  const std::string view =
      call("change_consent", R"({"grant":["visited_url","camera"],"withdraw":["screenshots"]})");
  EXPECT_EQ(row_of(view, "screenshots"), kNeither);
  EXPECT_EQ(row_of(view, "visited_url"), kGranted);
  EXPECT_EQ(org.server.requests("/v1/devices/consent").back().body,
            R"({"apiVersion":"v1","noticeVersion":"2","grant":["visited_url"],)"
            R"("withdraw":["screenshots"]})");
  EXPECT_THAT(org.server.requests("/v1/devices/consent").front().query,
              testing::Not(HasSubstr("deadLetters")));
  EXPECT_THAT(kinds_left(), ElementsAre("usb_device"));
  EXPECT_THAT(gate.get().granted_scopes(),
              ElementsAre(ConsentScope::VisitedUrl, ConsentScope::UsbDevices));
  EXPECT_EQ(app.async.block_on(queue->last_consent()).value(), std::nullopt);
}

TEST_F(ConsentCommands, ChangeConsentTellsEachFailureInItsOwnWords) {
  const struct {
    const char* name;
    const char* arguments;
    std::optional<testserver::Response> get;
    std::optional<testserver::Response> post;
    std::string sentence;
    size_t requests;
  } kCases[] = {
      {"unknown names", R"({"grant":["camera"],"withdraw":[""]})", {}, {}, "Nothing to change.", 0},
      {"notice changed",
       R"({"grant":[],"withdraw":["screenshots"]})",
       {},
       {{.status = 409}},
       "The notice changed while this screen was open. Close it and open it again.",
       2},
      {"not taken",
       R"({"grant":[],"withdraw":["screenshots"]})",
       {},
       {{.status = 404}},
       "Your organisation's server does not take changes from the app yet. Ask HR.",
       2},
      {"the asking answered 409",
       R"({"grant":[],"withdraw":["screenshots"]})",
       {{.status = 409}},
       {},
       "unexpected HTTP status 409",
       1},
      {"no notice version",
       R"({"grant":[],"withdraw":["screenshots"]})",
       {{.body = R"({"apiVersion":"v1","granted":[]})"}},
       {},
       "The server did not say which notice is in force. Try again in a moment.",
       1},
      {"another server error",
       R"({"grant":[],"withdraw":["screenshots"]})",
       {},
       {{.status = 500}},
       "unexpected HTTP status 500",
       2},
  };
  for (const auto& each : kCases) {
    SCOPED_TRACE(each.name);
    org.server.forget_requests();
    if (each.get) org.server.script("/v1/devices/consent", *each.get);
    if (each.post) org.server.tamper("/v1/devices/consent", [&](auto&) {});
    if (each.post) org.server.script("/v1/devices/consent", *each.post);
    EXPECT_EQ(call("change_consent", each.arguments), each.sentence);
    EXPECT_EQ(requests(), each.requests);
    EXPECT_EQ(gate.get(), consent::ConsentGate{});
  }
  EXPECT_THAT(org.consent.state(credential.device_id).granted,
              ElementsAre("screenshots", "usb_devices"));
}

TEST_F(ConsentCommands, WhileControlledOrNotEnrolledNothingIsAsked) {
  live::CONTROLLING = true;
  EXPECT_EQ(call("change_consent", R"({"grant":[],"withdraw":["screenshots"]})"), kControlled);
  EXPECT_EQ(call("acknowledge_notice", R"({"version":"2"})"), kControlled);
  EXPECT_EQ(call("set_unattended", R"({"on":true})"), kControlled);
  EXPECT_FALSE(std::filesystem::exists(data_dir / "remote-control.json"));
  EXPECT_THAT(call("notice_view"), HasSubstr(R"("version":"2")"));
  EXPECT_EQ(requests(), 1u);

  live::CONTROLLING = false;
  ASSERT_TRUE(keychain.remove(upload::kCredentialAccount));
  EXPECT_EQ(call("change_consent", R"({"grant":[],"withdraw":["screenshots"]})"),
            "This computer is not enrolled.");
  EXPECT_EQ(call("notice_view"), "This computer is not enrolled.");
  EXPECT_EQ(call("set_unattended", R"({"on":true})"), "true");
  EXPECT_EQ(requests(), 1u);
}

TEST_F(ConsentCommands, AFailedPurgeIsToldAndNothingWithdrawnIsSentUntilItGetsThrough) {
  add(queue::ItemKind::Screenshot);
  add(queue::ItemKind::UsbDevice, R"({"action":"connected","name":"Key","kind":"storage"})");
  test::alter_queue(queue.path(),
                    "CREATE TRIGGER refuse BEFORE DELETE ON outbox WHEN old.kind = 'screenshot' "
                    "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  testing::internal::CaptureStderr();
  EXPECT_EQ(call("change_consent", R"({"grant":[],"withdraw":["screenshots"]})"),
            "Your choice is saved, but what was recorded before could not all be deleted yet. It "
            "will be deleted before anything is sent.");
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("vemlar-agent: withdrawal purge step failed: queue store error\n"));
  EXPECT_FALSE(gate.get().allows(ConsentScope::Screenshots));  // The choice stands.
  const auto reports = diagnostics::pending(diagnostics::directory(data_dir.path()));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].kind, diagnostics::Kind::Error);

  auto client = upload::DeviceClient::create(app.async, org.server.url(), credential).value();
  testing::internal::CaptureStderr();
  EXPECT_EQ(app.async.block_on(upload::send_everything(30s, client, *queue, std::nullopt)), 2u);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(org.intake.records().empty());

  test::alter_queue(queue.path(), "DROP TRIGGER refuse;");
  EXPECT_EQ(app.async.block_on(upload::send_everything(30s, client, *queue, std::nullopt)), 0u);
  ASSERT_EQ(org.intake.records().size(), 1u);
  EXPECT_EQ(org.intake.records()[0].fields.at("type"), "activity.usb.changed");
}

TEST_F(ConsentCommands, AnAnswerThatRequiresAnUpdateStoresAnEmptyGateButShowsItsScopes) {
  org.consent.update(credential.device_id, [](auto& state) {
    state.fields = {{"minAgentVersion", "9.0.0"}};
  });
  EXPECT_EQ(
      row_of(call("change_consent", R"({"grant":["visited_url"],"withdraw":[]})"), "visited_url"),
      kGranted);
  EXPECT_TRUE(update.get().required);
  EXPECT_EQ(gate.get(), consent::ConsentGate{});
}

TEST_F(ConsentCommands, ConsentViewShowsTheGateThatTheLastAnswerLeft) {
  EXPECT_EQ(row_of(call("consent_view"), "usb_devices"), kNeither);
  const std::string changed = call("change_consent", R"({"grant":["visited_url"],"withdraw":[]})");
  EXPECT_EQ(row_of(changed, "usb_devices"), kGranted);
  EXPECT_EQ(call("consent_view"), changed);

  test::TestApplication dormant;
  register_consent(dormant.app.commands);
  EXPECT_EQ(dormant.invoke("consent_view").error(),
            "consent_view cannot run while Vemlar is not recording");
}

TEST_F(ConsentCommands, AcknowledgeNoticeSendsTheVersionShownAndAppliesTheAnswer) {
  org.consent.update(credential.device_id, [](auto& state) {
    state.basis = "employment";
    state.read = false;
  });
  EXPECT_THAT(call("notice_view"),
              testing::AllOf(HasSubstr(R"("version":"2")"), HasSubstr(R"("read":false)"),
                             testing::Not(HasSubstr("basis"))));
  EXPECT_EQ(call("acknowledge_notice", R"({"version":"1"})"),
            "The notice changed while this window was open. Close it and open it again.");
  const std::string view = call("acknowledge_notice", R"({"version":"2"})");
  EXPECT_THAT(view, HasSubstr(R"("noticeUnread":null)"));
  EXPECT_THAT(view, HasSubstr(R"("told":true)"));
  EXPECT_EQ(org.server.requests("/v1/devices/consent").back().body,
            R"({"apiVersion":"v1","noticeVersion":"2","acknowledge":true})");
  EXPECT_EQ(org.consent.state(credential.device_id).read, true);
  EXPECT_TRUE(gate.get().allows(ConsentScope::Screenshots));

  org.server.script("/v1/devices/consent", {.status = 404});
  EXPECT_EQ(call("acknowledge_notice", R"({"version":"2"})"),
            "Your organisation's server does not take this from the app yet. Sign out and sign in "
            "again to read it.");
}

TEST_F(ConsentCommands, NoticeViewNeedsANotice) {
  org.server.script("/v1/devices/consent", {.body = R"({"apiVersion":"v1","granted":[]})"});
  EXPECT_EQ(call("notice_view"), "The server did not send the notice. Try again in a moment.");
  org.server.refuse_connections();
  EXPECT_EQ(call("notice_view"), "HTTP client error");
}

TEST_F(ConsentCommands, SetUnattendedSavesTheChoiceAndTellsTheServer) {
  EXPECT_EQ(call("set_unattended", R"({"on":true})"), "true");
  EXPECT_EQ(core::read_file(data_dir / "remote-control.json").value(), R"({"unattended":true})");
  EXPECT_THAT(org.consent.queries(credential.device_id).back(), HasSubstr("&unattended=1&"));

  org.server.refuse_connections();
  EXPECT_EQ(call("set_unattended", R"({"on":false})"), "false");
  EXPECT_EQ(core::read_file(data_dir / "remote-control.json").value(), R"({"unattended":false})");
}

}  // namespace
}  // namespace vemlar::commands
