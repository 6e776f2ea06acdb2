#include "consent/answer.h"

#include <fmt/format.h>
#include <gmock/gmock.h>

#include "core/manual_clock.h"

namespace vemlar::upload {
namespace {

using consent::ConsentScope;
using testing::ElementsAre;

// The smallest answer, with `more` members after its two required ones.
std::string answer_with(std::string_view more) {
  return fmt::format(R"({{"apiVersion":"v1","granted":[]{}{}}})", more.empty() ? "" : ",", more);
}

std::string nulls(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += ",null";
  return out;
}

TEST(ConsentResponseReading, AcceptsOnlyTheFormOfTheAnswer) {
  const struct {
    std::string text;
    bool reads;
  } kCases[] = {
      {answer_with(""), true},
      {R"({"granted":[]})", false},
      {R"({"apiVersion":"v1","granted":null})", false},
      {R"({"apiVersion":"v2","granted":[]})", true},  // Refused later, by its meaning.
      {R"({"APIVersion":"v1","granted":[]})", false},
      {answer_with(R"("granted":[])"), false},
      {R"({"apiVersion":"v1","apiVersion":"v1","granted":[]})", false},
      {answer_with(R"("later":1,"later":2)"), true},
      {answer_with("") + " x", false},
      {" \t\n" + answer_with("") + "\r\n", true},
      {"", false},
      {"null", false},
      {R"(["v1",[]])", true},
      {R"(["v1"])", false},
      // The two lists do not take null.
      {"[\"v1\",[]" + nulls(4) + ",[],[]" + nulls(14) + "]", true},
      {"[\"v1\",[]" + nulls(4) + ",[],[]" + nulls(15) + "]", false},
      {"[\"v1\",[]" + nulls(5) + "]", false},
      {R"({"apiVersion":"v1","granted":["screenshots"]})", false},
      {R"({"apiVersion":"v1","granted":[{"scope":"screenshots","since":1}]})", true},
      {R"({"apiVersion":"v1","granted":[["screenshots"]]})", true},
      {answer_with(R"("ingestTypes":null)"), false},
      {answer_with(R"("pendingScopes":null)"), false},
      {answer_with(R"("pendingScopes":[{"scope":"x","label":null}])"), false},
      {answer_with(R"("screenshotSeconds":60.0)"), false},
      {answer_with(R"("screenshotSeconds":6e1)"), false},
      {answer_with(R"("screenshotSeconds":-60)"), false},
      {answer_with(R"("screenshotSeconds":"60")"), false},
      {answer_with(R"("noticeVersion":3)"), false},
      {answer_with(R"("packs":{})"), false},
      {answer_with(R"("packs":{"maxBytes":1,"maxShots":4294967296,"thumbWidth":1,)"
                   R"("flushSeconds":1})"),
       false},
      {answer_with(R"("lock":{})"), false},
      {answer_with(R"("notice":{"version":"1"})"), false},
      {answer_with(R"("notice":{"version":"1","text":"t","whatsNew":null})"), false},
      {answer_with(R"("personName":"\ud800")"), false},
      // The answer itself is the first of at most 127 levels.
      {answer_with("\"policy\":" + std::string(126, '[') + std::string(126, ']')), true},
      {answer_with("\"policy\":" + std::string(127, '[') + std::string(127, ']')), false},
      // A member that the answer does not list is skipped however deep it goes; one that it
      // keeps still has its bound, inside a sub-record too.
      {answer_with("\"later\":" + std::string(200'000, '[') + std::string(200'000, ']')), true},
      {answer_with(R"("notice":{"version":"1","text":"t","later":)" + std::string(200'000, '[') +
                   std::string(200'000, ']') + "}"),
       true},
      {answer_with("\"later\":" + std::string(200'000, '[') + std::string(199'999, ']')), false},
      {answer_with("\"policy\":" + std::string(200'000, '[') + std::string(200'000, ']')), false},
      {R"({"apiVersion":"v1","granted":[)" + std::string(200'000, '[') + std::string(200'000, ']') +
           "]}",
       false},
      {"[\"v1\",[]" + nulls(6) + "," + std::string(200'000, '[') + std::string(200'000, ']') + "]",
       false},
  };
  for (const auto& each : kCases) {
    SCOPED_TRACE(each.text.substr(0, 120));
    EXPECT_EQ(ConsentResponse::from_text(each.text).has_value(), each.reads);
    EXPECT_EQ(ConsentResponse::from_bytes(each.text).has_value(), each.reads);
  }
}

TEST(ConsentResponseReading, KeepsValuesAsTheyCame) {
  const auto smallest = ConsentResponse::from_text(answer_with("")).value();
  EXPECT_TRUE(smallest.ingest_types.empty());
  EXPECT_FALSE(smallest.notice || smallest.policy || smallest.blur || smallest.packs ||
               smallest.lock || smallest.screenshot_seconds);

  const auto full =
      ConsentResponse::from_text(answer_with(R"("screenshotSeconds":60,"blur":null,)"
                                             R"("breaks":"yes","lock":{"afterMins":3},)"
                                             R"("pendingScopes":[{"scope":"camera"}],)"
                                             R"("policy":{"b":1,"a":{"k":1,"k":2}},)"
                                             R"("packs":[1,2,3,4])"))
          .value();
  EXPECT_EQ(full.screenshot_seconds, 60u);
  EXPECT_EQ(full.blur, std::nullopt);
  EXPECT_EQ(full.breaks, json::Value("yes"));
  EXPECT_EQ(full.lock->after_mins, 3u);
  EXPECT_EQ(full.pending_scopes.at(0).label, "");
  // A repeated key inside a value of no fixed shape keeps its last value.
  EXPECT_EQ(json::write(*full.policy), R"({"a":{"k":2},"b":1})");
  EXPECT_EQ(full.packs, (PacksWire{1, 2, 3, 4}));
}

struct ConsentConversion : testing::Test {
  ConsentRefresh convert(std::string_view more) {
    return consent_refresh_from_body(answer_with(more), clock).value();
  }

  core::ManualClock clock;
};

TEST_F(ConsentConversion, RefusesAnotherVersionAndWhatDoesNotRead) {
  const auto v2 = consent_refresh_from_body(R"({"apiVersion":"V1","granted":[]})", clock);
  EXPECT_EQ(text(v2.error()), R"(ingestion protocol mismatch: server apiVersion "V1")");
  EXPECT_EQ(text(consent_refresh_from_body("{}", clock).error()),
            "could not read a kept server answer");
}

TEST_F(ConsentConversion, MakesTheGateOfWhatTheAnswerSays) {
  const auto refresh =
      consent_refresh_from_body(
          R"({"apiVersion":"v1",)"
          R"("granted":[{"scope":"screenshots"},{"scope":"screenshots"},{"scope":"camera"}],)"
          R"("pendingScopes":[{"scope":"camera","label":"Camera"},{"scope":"usb_devices"}],)"
          R"("ingestTypes":["activity.app.used","Activity.idle.cut","activity.idle.period"],)"
          R"("policy":{"b":[1, 2],"a":null},"lockMode":"app","screenshotSeconds":7,)"
          R"("remoteControl":{"organisation":"Acme","unattended":true,"recording":true},)"
          R"("idle":{"afterMins":5},"blur":"everything","personName":"Ada",)"
          R"("noticeVersion":"4","clockZone":"Europe/Berlin","attendance":{"on":true},)"
          R"("appLock":{"atMs":1}})",
          clock)
          .value();
  const consent::ConsentGate& gate = refresh.gate;
  EXPECT_THAT(gate.granted_scopes(), ElementsAre(ConsentScope::Screenshots));
  EXPECT_EQ(gate.pending,
            (std::vector<consent::PendingScope>{{"camera", "Camera"}, {"usb_devices", ""}}));
  EXPECT_TRUE(gate.app_usage);
  EXPECT_FALSE(gate.idle_periods);
  EXPECT_EQ(gate.policy, R"({"a":null,"b":[1,2]})");
  EXPECT_TRUE(gate.lock_mode_app);
  EXPECT_EQ(gate.screenshot_secs, 7u);
  EXPECT_EQ(gate.control, (consent::ControlOffer{"Acme", true, true}));
  EXPECT_EQ(gate.idle->after_mins, 5u);
  EXPECT_TRUE(gate.blur->everything);
  EXPECT_EQ(refresh.person_name, "Ada");
  EXPECT_EQ(refresh.notice_version, "4");
  EXPECT_EQ(refresh.clock_zone, "Europe/Berlin");
  EXPECT_EQ(refresh.attendance, (json::Value{{"on", true}}));
  EXPECT_EQ(refresh.app_lock, (json::Value{{"atMs", 1}}));
  EXPECT_EQ(refresh.update.checked_at_ms, clock.wall_ms());
}

TEST_F(ConsentConversion, FlagsAndLimitsTakeOnlyExactValues) {
  const struct {
    const char* more;
    bool idle_periods;
    std::optional<uint32_t> lock_mins;
    bool lock_mode_app;
  } kCases[] = {
      {R"("ingestTypes":["activity.idle.period","activity.idle.cut"])", true, {}, false},
      {R"("ingestTypes":["activity.idle.period"])", false, {}, false},
      {R"("lock":{"afterMins":5})", false, 5, false},
      {R"("lock":{"afterMins":60})", false, 60, false},
      {R"("lock":{"afterMins":4})", false, {}, false},
      {R"("lock":{"afterMins":61})", false, {}, false},
      {R"("lock":{"afterMins":0})", false, {}, false},
      {R"("lockMode":"APP")", false, {}, false},
      {R"("lockMode":true)", false, {}, false},
  };
  for (const auto& each : kCases) {
    SCOPED_TRACE(each.more);
    const auto gate = convert(each.more).gate;
    EXPECT_EQ(gate.idle_periods, each.idle_periods);
    EXPECT_EQ(gate.lock_mins, each.lock_mins);
    EXPECT_EQ(gate.lock_mode_app, each.lock_mode_app);
  }
}

TEST_F(ConsentConversion, OnlyAnUnreadNoticeOnTheBasisOfEmploymentIsUnread) {
  const struct {
    const char* notice;
    bool employment;
    std::optional<std::string> unread;
  } kCases[] = {
      {R"({"version":"3","text":"t","basis":"employment","read":false})", true, "3"},
      {R"({"version":"3","text":"t","basis":"employment"})", true, {}},
      {R"({"version":"3","text":"t","basis":"employment","read":true})", true, {}},
      {R"({"version":"3","text":"t","basis":"consent","read":false})", false, {}},
      {R"({"version":"3","text":"t","read":false})", false, {}},
      {"null", false, {}},
  };
  for (const auto& each : kCases) {
    SCOPED_TRACE(each.notice);
    const auto gate = convert(fmt::format(R"("notice":{})", each.notice)).gate;
    EXPECT_EQ(gate.employment_basis, each.employment);
    EXPECT_EQ(gate.notice_unread, each.unread);
  }
}

TEST_F(ConsentConversion, AnUpdateRequirementStoresAnEmptyGate) {
  const auto required =
      consent_refresh_from_body(R"({"apiVersion":"v1","granted":[{"scope":"screenshots"}],)"
                                R"("minAgentVersion":"9.0.0"})",
                                clock)
          .value();
  EXPECT_TRUE(required.update.required);
  EXPECT_EQ(required.gate_to_store(), consent::ConsentGate{});
  EXPECT_TRUE(required.gate.allows(ConsentScope::Screenshots));
}

TEST(ConsentChangeRequest, LeavesOutWhatIsEmpty) {
  using enum ConsentScope;
  EXPECT_EQ((ConsentChangeRequest{.notice_version = "3"}.body()),
            R"({"apiVersion":"v1","noticeVersion":"3"})");
  EXPECT_EQ((ConsentChangeRequest{.notice_version = "\"3\"",
                                  .grant = {Screenshots, Screenshots},
                                  .withdraw = {UsbDevices},
                                  .acknowledge = true}
                 .body()),
            R"({"apiVersion":"v1","noticeVersion":"\"3\"","grant":["screenshots","screenshots"],)"
            R"("withdraw":["usb_devices"],"acknowledge":true})");
}

}  // namespace
}  // namespace vemlar::upload
