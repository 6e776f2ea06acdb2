#include "queue/ingest.h"

#include <limits>
#include <map>

#include <fmt/core.h>
#include <gtest/gtest.h>

namespace vemlar::ingest {
namespace {

using Code = WireError::Code;
using queue::QueuedItem;

constexpr std::string_view kId = "019b76da-a800-7000-8000-00000000000a";

QueuedItem record(std::string kind, std::string payload) {
  return {.id = *core::Uuid::parse(kId),
          .kind = std::move(kind),
          .payload = std::move(payload),
          .payload_schema = 1,
          .created_at = 1'767'225'600'120,
          .attempts = 3,
          .clock_err_s = -7};
}

WireResult<json::Value> event_of(const QueuedItem& item, std::string blob_ref = "blob-1") {
  if (item.kind != "screenshot") return wire_event(item);
  return screenshot_wire_event(item, json::read<ScreenshotQueueItem>(item.payload).value(),
                               std::move(blob_ref));
}

// Every kind with every member set.
const std::map<std::string, std::string> kQueueForms = {
    {"screenshot",
     json::write(ScreenshotQueueItem{1920, 1080, "jpeg", 3, "AQID", 1, "BA==", "chat", "code"})},
    {"activity_agg", json::write(IdlePayload{300, 42, 60})},
    {"active_window", json::write(WindowPayload{"Mail", "org.mail", "Re: \"é\"\n"})},
    {"session_clock_in", R"({"auto":true,"afterShift":true})"},
    {"session_clock_out", R"({"auto":true})"},
    {"session_paused", "{}"},
    {"session_resumed", "{}"},
    {"app_usage", json::write(AppUsagePayload{"Web", "org.web", 60, 12, 45, "a.test/p", "P"})},
    {"policy_blocked",
     json::write(PolicyBlockPayload{"a.test", "domain", "*.test", "A", "a.test/"})},
    {"usb_device", json::write(UsbPayload{"connected", "Stick", "Acme", "storage"})},
    {"idle_period", json::write(IdlePeriodPayload{600})},
    {"idle_cut", json::write(IdleCutPayload{"Web", "org.web", "a.test", 300})},
};

TEST(WireEvent, EveryKindGoesFromItsExactQueueFormToItsExactEvent) {
  struct Case {
    const char* kind;
    const char* queue_form;
    const char* event;  // "@" stands for the three common members that sort together.
  };
  const Case cases[] = {
      {"screenshot",
       R"({"widthPx":1920,"heightPx":1080,"format":"jpeg","byteSize":3,"dataBase64":"AQID",)"
       R"("display":1,"thumbBase64":"BA==","blurred":"chat","label":"code"})",
       R"({"blobRef":"blob-1",@,"image":{"byteSize":3,"format":"jpeg"},)"
       R"("monitor":{"heightPx":1080,"widthPx":1920},"payloadSchema":1,)"
       R"("type":"activity.screenshot.captured"})"},
      {"activity_agg", R"({"windowSeconds":300,"activityPercent":42,"sampleCount":60})",
       R"({"activityPercent":42,@,"payloadSchema":1,"sampleCount":60,)"
       R"("type":"activity.idle.sampled","windowSeconds":300})"},
      {"active_window", R"({"appName":"Mail","appId":"org.mail","title":"Re: \"é\"\n"})",
       R"({"appId":"org.mail","appName":"Mail",@,"payloadSchema":1,"title":"Re: \"é\"\n",)"
       R"("type":"activity.window.observed"})"},
      {"session_clock_in", R"({"auto":true,"afterShift":true})",
       R"({"afterShift":true,"auto":true,@,"payloadSchema":1,)"
       R"("type":"activity.session.clocked_in"})"},
      {"session_clock_out", R"({"auto":true})",
       R"({"auto":true,@,"payloadSchema":1,"type":"activity.session.clocked_out"})"},
      {"session_paused", "{}", R"({@,"payloadSchema":1,"type":"activity.session.paused"})"},
      {"session_resumed", "{}", R"({@,"payloadSchema":1,"type":"activity.session.resumed"})"},
      {"app_usage",
       R"({"appName":"Web","appId":"org.web","seconds":60,"sampleCount":12,"activeSeconds":45,)"
       R"("url":"a.test/p","title":"P"})",
       R"({"activeSeconds":45,"appId":"org.web","appName":"Web",@,"payloadSchema":1,)"
       R"("sampleCount":12,"seconds":60,"title":"P","type":"activity.app.used","url":"a.test/p"})"},
      {"policy_blocked",
       R"({"domain":"a.test","ruleKind":"domain","rulePattern":"*.test","publisher":"A",)"
       R"("url":"a.test/"})",
       R"({"capturedAt":"2026-01-01T00:00:00.12Z","clockErrS":-7,"domain":"a.test",)"
       R"("id":"019b76da-a800-7000-8000-00000000000a","payloadSchema":1,"publisher":"A",)"
       R"("ruleKind":"domain","rulePattern":"*.test","type":"activity.policy.blocked",)"
       R"("url":"a.test/"})"},
      {"usb_device", R"({"action":"connected","name":"Stick","maker":"Acme","kind":"storage"})",
       R"({"action":"connected",@,"kind":"storage","maker":"Acme","name":"Stick",)"
       R"("payloadSchema":1,"type":"activity.usb.changed"})"},
      {"idle_period", R"({"seconds":600})",
       R"({@,"payloadSchema":1,"seconds":600,"type":"activity.idle.period"})"},
      {"idle_cut", R"({"appName":"Web","appId":"org.web","url":"a.test","seconds":300})",
       R"({"appId":"org.web","appName":"Web",@,"payloadSchema":1,"seconds":300,)"
       R"("type":"activity.idle.cut","url":"a.test"})"},
  };
  static_assert(std::size(cases) == queue::kItemKinds.size());
  const std::string common =
      fmt::format(R"("capturedAt":"2026-01-01T00:00:00.12Z","clockErrS":-7,"id":"{}")", kId);
  for (const Case& each : cases) {
    EXPECT_EQ(kQueueForms.at(each.kind), each.queue_form);
    std::string expected = each.event;
    if (const size_t at = expected.find('@'); at != expected.npos) expected.replace(at, 1, common);
    EXPECT_EQ(json::write(event_of(record(each.kind, each.queue_form)).value()), expected);
  }
}

TEST(WireEvent, TakesFromAPayloadOnlyWhatItsKindLists) {
  const std::array<const char*, 3> cases[] = {
      {"active_window", R"({"appName":"x","appId":null,"type":"y","z":[{}]} )",
       R"({"appName":"x"})"},
      {"session_clock_in", R"({"auto":true,"afterShift":1,"x":1})", R"({"auto":true})"},
      {"session_clock_out", R"({"afterShift":true})", "{}"},
      {"session_clock_out", R"({"auto":"true"})", "{}"},
      {"session_clock_out", "[true]", "{}"},
      {"session_clock_out", "\xff not JSON", "{}"},
      {"session_paused", R"({"auto":true})", "{}"},
  };
  for (const auto& [kind, payload, members] : cases) {
    QueuedItem item = record(kind, payload);
    item.clock_err_s.reset();
    json::Value event = wire_event(item).value();
    EXPECT_TRUE(event["type"].get<std::string>().starts_with("activity."));
    for (const char* key : {"capturedAt", "id", "payloadSchema", "type"}) event.erase(key);
    EXPECT_EQ(json::write(event), members) << payload;
  }
}

TEST(WireEvent, RefusesUnknownKindsAndUnreadablePayloads) {
  const std::tuple<const char*, const char*, Code> cases[] = {
      {"screenshot", "{}", Code::UnknownKind},
      {"Active_window", R"({"appName":"x"})", Code::UnknownKind},
      {"active_window", R"({"appId":"a"})", Code::BadPayload},
      {"active_window", R"({"appName":"x","appName":"y"})", Code::BadPayload},
      {"idle_period", R"({"seconds":300}x)", Code::BadPayload},
      {"idle_period", R"({"seconds":300.0})", Code::BadPayload},
      {"activity_agg", R"({"windowSeconds":1,"activityPercent":300,"sampleCount":1})",
       Code::BadPayload},
  };
  for (const auto& [kind, payload, code] : cases) {
    const auto event = wire_event(record(kind, payload));
    ASSERT_FALSE(event) << payload;
    EXPECT_EQ(event.error().code, code) << payload;
    EXPECT_EQ(event.error().kind, kind);
  }
}

TEST(ScreenshotQueueItem, DisplayMayBeMissingButNotNull) {
  const std::string start =
      R"({"widthPx":1,"heightPx":1,"format":"png","byteSize":1,"dataBase64":"AQ==")";
  EXPECT_EQ(json::read<ScreenshotQueueItem>(start + "}").value().display, 0);
  EXPECT_FALSE(json::read<ScreenshotQueueItem>(start + R"(,"display":null})"));
}

std::string repeat(std::string_view text, size_t times) {
  std::string repeated;
  while (times-- > 0) repeated += text;
  return repeated;
}

std::string units(size_t count) { return std::string(count, 'x'); }

// The message of the rule that the kind's full payload breaks once `changes` are made to it.
std::string broken_rule(const std::string& kind, const json::Value& changes) {
  json::Value payload = json::parse(kQueueForms.at(kind)).value();
  payload.update(changes);
  const auto event = event_of(record(kind, json::write(payload)), payload.value("blobRef", "b"));
  if (event) return "";
  EXPECT_EQ(event.error().code, Code::Contract);
  EXPECT_EQ(event.error().kind, kind);
  return event.error().detail;
}

TEST(Contract, EachRuleHoldsUpToItsLimitsAndNamesItself) {
  struct Case {
    const char* kind;
    const char* member;
    std::vector<json::Value> kept;
    std::vector<json::Value> broken;
    const char* message;
  };
  const auto text_rule = [](const char* kind, const char* member, size_t most,
                            const char* message) {
    return Case{kind, member, {"x", units(most)}, {"", units(most + 1)}, message};
  };
  const Case cases[] = {
      {"active_window",
       "appName",
       {repeat("é", 512), repeat("😀", 256)},
       {"", repeat("😀", 256) + "x"},
       "appName length not in 1..=512"},
      text_rule("active_window", "appId", 512, "appId length not in 1..=512"),
      {"active_window", "title", {"", units(2048)}, {units(2049)}, "title length > 2048"},
      {"activity_agg", "windowSeconds", {1, 86'400}, {0}, "windowSeconds < 1"},
      {"activity_agg", "activityPercent", {0, 100}, {101}, "activityPercent > 100"},
      text_rule("policy_blocked", "domain", 255, "domain length not in 1..=255"),
      text_rule("policy_blocked", "ruleKind", 40, "ruleKind length not in 1..=40"),
      text_rule("policy_blocked", "rulePattern", 512, "rulePattern length not in 1..=512"),
      text_rule("policy_blocked", "publisher", 255, "publisher length not in 1..=255"),
      text_rule("policy_blocked", "url", 2048, "url length not in 1..=2048"),
      text_rule("app_usage", "appName", 512, "appName length not in 1..=512"),
      text_rule("app_usage", "appId", 512, "appId length not in 1..=512"),
      // 0 seconds breaks the later rule on the active seconds as well.
      {"app_usage", "seconds", {45, 3600}, {0, 3601}, "seconds not in 1..=3600"},
      {"app_usage", "sampleCount", {1, 3600}, {0, 3601}, "sampleCount not in 1..=3600"},
      {"app_usage", "activeSeconds", {nullptr, 60}, {61}, "activeSeconds > seconds"},
      {"app_usage", "url", {"", units(2048)}, {units(2049)}, "url length > 2048"},
      {"app_usage", "title", {"", units(2048)}, {units(2049)}, "title length > 2048"},
      {"idle_period", "seconds", {60, 43'200}, {59, 43'201}, "seconds not in 60..=43200"},
      {"idle_cut", "seconds", {1, 300}, {0, 301}, "seconds not in 1..=300"},
      text_rule("idle_cut", "appName", 512, "appName length not in 1..=512"),
      {"usb_device",
       "action",
       {"connected", "removed"},
       {"connected "},
       "action not connected|removed"},
      {"usb_device", "kind", {"phone", "other"}, {"Phone"}, "kind not storage|phone|other"},
      text_rule("usb_device", "name", 120, "name length not in 1..=120"),
      text_rule("usb_device", "maker", 120, "maker length not in 1..=120"),
      {"screenshot", "widthPx", {1, 2}, {0}, "monitor.widthPx < 1"},
      {"screenshot", "heightPx", {1, 2}, {0}, "monitor.heightPx < 1"},
      {"screenshot",
       "format",
       {"png", "webp", "avif"},
       {"jpg", "JPEG"},
       "image.format not one of png|jpeg|webp|avif"},
      {"screenshot", "byteSize", {1, 2}, {0}, "image.byteSize < 1"},
      text_rule("screenshot", "blobRef", 1024, "blobRef length not in 1..=1024"),
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(fmt::format("{} of {}", each.member, each.kind));
    for (const auto& value : each.kept)
      EXPECT_EQ(broken_rule(each.kind, {{each.member, value}}), "");
    for (const auto& value : each.broken) {
      EXPECT_EQ(broken_rule(each.kind, {{each.member, value}}), each.message);
    }
  }
}

TEST(Contract, NamesTheFirstOfSeveralBrokenRules) {
  EXPECT_EQ(broken_rule("idle_cut", {{"appName", ""}, {"seconds", 0}}), "seconds not in 1..=300");
  EXPECT_EQ(broken_rule("usb_device", {{"name", ""}, {"kind", ""}}),
            "kind not storage|phone|other");
}

TEST(WireTime, OutsideTheYears0000To9999FailsEventsAndBatches) {
  EXPECT_EQ(iso_from_ms(-1), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(iso_from_ms(-62'167'219'200'000), "0000-01-01T00:00:00Z");
  EXPECT_EQ(iso_from_ms(253'402'300'799'999), "9999-12-31T23:59:59.999Z");
  using Limits = std::numeric_limits<int64_t>;
  for (const int64_t ms :
       {Limits::min(), -62'167'219'200'001, 253'402'300'800'000, Limits::max()}) {
    const WireError error{.code = Code::TimeOutOfRange, .time_ms = ms};
    QueuedItem item = record("session_paused", "{}");
    item.created_at = ms;
    EXPECT_EQ(wire_event(item).error(), error);
    EXPECT_EQ(batch_from_events({}, {}, ms, {}).error(), error);
  }
}

TEST(Batch, KeepsItsEventsInTheOrderGiven) {
  const auto batch = batch_from_events(*core::Uuid::parse(kId), {}, 1500, {"b", "a"});
  EXPECT_EQ(json::write(batch.value()),
            R"({"apiVersion":"v1","batchId":"00000000-0000-0000-0000-000000000000",)"
            R"("deviceId":"019b76da-a800-7000-8000-00000000000a","events":["b","a"],)"
            R"("sentAt":"1970-01-01T00:00:01.5Z"})");
}

}  // namespace
}  // namespace vemlar::ingest
