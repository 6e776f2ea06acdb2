#include "commands/away.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include <fmt/core.h>

#include "commands/autoclock.h"
#include "core/uuid.h"
#include "testing/test_application.h"
#include "testserver/fixture.h"
#include "upload/sent.h"
#include "upload/wake.h"

namespace vemlar::away {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;

std::string said(const runtime::CommandResult<json::Value>& answer) {
  return answer ? json::write(*answer) : "refused: " + answer.error();
}

// 2026-01-01T10:00:00Z to 10:14:30Z.
constexpr int64_t kStart = 1'767'261'600'000;
const Card kCard{
    .clock_error_s = -3, .start_ms = kStart, .end_ms = kStart + 870'000, .minutes = 15};

class AwayCards : public testing::Test, public test::TestApplication {
 protected:
  AwayCards() {
    autoclock::register_auto_clocking(app.commands);
    EXPECT_TRUE(upload::store_device_credential(keychain, test::credential_of(device)));
    PENDING.clear();
  }
  ~AwayCards() override {
    org.server.refuse_connections();
    PENDING.clear();
  }

  void offer_card(const Card& card = kCard) {
    init(app);
    offer(card);
  }
  std::optional<platform::FakeShell::Window> window(const std::string& label = "away") const {
    const auto state = shell.state();
    const auto found = state.windows.find(label);
    if (found == state.windows.end()) return std::nullopt;
    return found->second;
  }
  std::string answer(std::string_view arguments, std::string from = "away") {
    return said(invoke("away_answer", arguments, std::move(from)));
  }

  testserver::Organisation org{clock};
  test::ScopedEnv base{"VEMLAR_API_URL", org.server.url()};
  testserver::Device device = org.devices.enrol();
};

TEST_F(AwayCards, TheCardStandsAtTheTopRightOfTheWorkAreaWithoutTakingTheFocus) {
  const struct {
    std::vector<platform::Monitor> monitors;
    platform::Point expected;  // Physical.
  } kCases[] = {
      {{{.bounds = {{0, 0}, {1920, 1080}}, .work_area = {{0, 32}, {1920, 1048}}, .primary = true}},
       {1544, 32}},
      {{{.work_area = {{0, 0}, {1280, 800}}},
        {.work_area = {{1280, 64}, {3840, 2096}}, .scale_factor = 2, .primary = true}},
       {(1280 + 3840) - 2 * 376, 64}},
      {{{.work_area = {{0, 0}, {1280, 800}}}}, {40, 40}},
  };
  for (const auto& each : kCases) {
    shell.change([&](auto& state) { state.monitors = each.monitors; });
    offer_card();
    const auto shown = window();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->position, each.expected);
    EXPECT_TRUE(shown->visible);
  }
  const platform::WindowSpec spec = window()->spec;
  EXPECT_EQ(spec.page, "index.html?view=away");
  EXPECT_EQ(spec.title, "Vemlar");
  EXPECT_EQ(spec.size, (platform::Size{376, 236}));
  EXPECT_TRUE(spec.sticky && spec.always_on_top && spec.transparent);
  EXPECT_FALSE(spec.decorated || spec.takes_focus || spec.focused || spec.minimisable ||
               spec.maximizable);
  EXPECT_EQ(shell.state().focused, "main");

  EXPECT_EQ(said(invoke("away_view", "{}", "away")),
            R"({"endMs":1767262470000,"meetingFirst":false,"minutes":15,"startMs":1767261600000})");
  EXPECT_EQ(said(invoke("away_close", "{}", "away")), "null");
  EXPECT_FALSE(window());
  EXPECT_EQ(said(invoke("away_view")), "null");
}

TEST_F(AwayCards, ACardWindowFitsItsPageWithinLimits) {
  shell.change([](auto& state) {
    state.monitors = {{.work_area = {{0, 48}, {2560, 1552}}, .scale_factor = 2, .primary = true}};
  });
  offer_card();
  const struct {
    const char* height;
    double expected;
  } kCases[] = {{"80", 120}, {"700", 520}, {"300.5", 300.5}, {R"("tall")", 236}, {"null", 236}};
  for (const auto& each : kCases) {
    SCOPED_TRACE(each.height);
    shell.change([](auto& state) { state.windows.at("away").position = {}; });
    EXPECT_EQ(said(invoke("away_fit", std::string(R"({"height":)") + each.height + "}", "away")),
              "null");
    EXPECT_EQ(window()->size, (platform::Size{376, each.expected}));
    EXPECT_EQ(window()->position, (platform::Point{2560 - 2 * 376, 48}));
  }
  // Any other window is left as it is.
  const platform::Size main_size = shell.state().windows.at("main").size;
  EXPECT_EQ(said(invoke("away_fit", R"({"height":80})", "main")), "null");
  EXPECT_EQ(shell.state().windows.at("main").size, main_size);
}

TEST_F(AwayCards, TheClaimGoesInTheServersFormAndItsAnswerIsRead) {
  const std::string long_note = "  " + std::string(599, 'n') + "é ";
  offer_card();
  EXPECT_EQ(answer(R"({"kind":"meeting","note":")" + long_note + R"("})"),
            R"({"result":"sent","status":"pending"})");
  EXPECT_FALSE(PENDING.get());
  EXPECT_TRUE(window());  // The away page closes its own window.
  offer_card({.start_ms = kStart, .end_ms = kStart + 1});
  org.offline_time.answer_with({{"status", "approved"}});
  EXPECT_EQ(answer(R"({"kind":"call","note":" \t "})"), R"({"result":"sent","status":"approved"})");
  EXPECT_THAT(org.offline_time.claims(device.id),
              ElementsAre(R"({"from":"2026-01-01T10:00:00Z","to":"2026-01-01T10:14:30Z",)"
                          R"("kind":"meeting","clockErrS":-3,"note":")" +
                              std::string(500, 'n') + R"("})",
                          R"({"from":"2026-01-01T10:00:00Z","to":"2026-01-01T10:00:00.001Z",)"
                          R"("kind":"call"})"));

  const struct {
    testserver::Response response;
    std::string expected;
    bool kept;
  } kCases[] = {
      {{.body = R"({"status":"rejected"})"},
       R"({"reason":"Brastel did not take that","result":"refused"})",
       false},
      {{.body = R"({"status":"rejected","reason":"Not on a workday"})"},
       R"({"reason":"Not on a workday","result":"refused"})",
       false},
      {{.status = 401},
       R"({"reason":"This computer is signed out of Vemlar","result":"refused"})",
       false},
      {{.status = 500}, R"({"result":"unreachable"})", true},
      {{.body = R"({"status":7})"}, R"({"result":"unreachable"})", true},
      {{.fault = testserver::Fault::Drop}, R"({"result":"unreachable"})", true},
  };
  for (const auto& each : kCases) {
    SCOPED_TRACE(each.expected);
    offer_card();
    // A 401 is asked again with a new token.
    org.server.script("/v1/offline-time", each.response, each.response.status == 401 ? 2 : 1);
    EXPECT_EQ(answer(R"({"kind":"other"})", "tray"), each.expected);
    EXPECT_EQ(PENDING.get().has_value(), each.kept);
    EXPECT_EQ(window().has_value(), each.kept);
    org.server.forget_requests();
  }
}

TEST_F(AwayCards, WordsThatSendNothing) {
  offer_card();
  EXPECT_EQ(answer(R"({"kind":"lunch"})"), "refused: unknown answer lunch");
  EXPECT_TRUE(PENDING.get());
  EXPECT_EQ(answer(R"({"kind":"not_work"})"), R"({"result":"closed"})");
  EXPECT_FALSE(PENDING.get());
  EXPECT_TRUE(window());
  EXPECT_EQ(answer(R"({"kind":"meeting"})"), R"({"result":"closed"})");

  offer_card();
  EXPECT_EQ(answer(R"({"kind":"not_work"})", "tray"), R"({"result":"closed"})");
  EXPECT_FALSE(window());

  // Without a credential the claim cannot go, and the card waits for another try.
  offer_card({.start_ms = 1, .end_ms = 2});
  ASSERT_TRUE(upload::forget_device_credential(keychain));
  EXPECT_EQ(answer(R"({"kind":"other"})"), R"({"result":"unreachable"})");
  EXPECT_TRUE(PENDING.get());
  // A year past 9999 cannot be written.
  offer_card({.start_ms = 1, .end_ms = 253'402'300'800'000});
  EXPECT_EQ(answer(R"({"kind":"other"})"), R"({"result":"closed"})");
  EXPECT_THAT(org.server.requests("/v1/offline-time"), IsEmpty());
}

TEST_F(AwayCards, ACardOfferedWhileTheAnswerIsOnItsWayStays) {
  offer_card();
  const Card newer{.start_ms = kStart + 1'000'000, .end_ms = kStart + 2'000'000, .minutes = 17};
  org.server.tamper("/v1/offline-time", [&](testserver::Response&) { offer(newer); });
  EXPECT_EQ(answer(R"({"kind":"other"})", "tray"), R"({"result":"sent","status":"pending"})");
  EXPECT_EQ(PENDING.get(), newer);
  EXPECT_TRUE(window());
}

TEST_F(AwayCards, TheClaimWaitsForTheStretchsRecordsButNotLongerThanFourSeconds) {
  for (const bool confirmed : {true, false}) {
    SCOPED_TRACE(confirmed);
    const std::vector<core::Uuid> ids = {
        core::Uuid::parse(fmt::format("9b2f0c3e-0000-4000-8000-00000000000{}", confirmed ? 1 : 3))
            .value(),
        core::Uuid::parse(fmt::format("9b2f0c3e-0000-4000-8000-00000000000{}", confirmed ? 2 : 4))
            .value()};
    Card card = kCard;
    for (const core::Uuid& id : ids) card.ids.push_back(id.to_string());
    offer_card(card);
    const size_t claims_before = org.offline_time.claims(device.id).size();

    core::Waiter send_now(upload::SEND_NOW);
    auto answered = std::async(std::launch::async, [&] { return answer(R"({"kind":"other"})"); });
    ASSERT_TRUE(clock.wait_for_alarms());
    EXPECT_TRUE(app.async.block_on(send_now.wait_for(clock, 0ms)).has_value());
    upload::sent::note_confirmed(std::span(ids).first(1));
    EXPECT_EQ(org.offline_time.claims(device.id).size(), claims_before);
    if (confirmed) {
      upload::sent::note_confirmed(std::span(ids).last(1));
    } else {
      clock.advance(4s);
    }
    EXPECT_EQ(answered.get(), R"({"result":"sent","status":"pending"})");
    EXPECT_EQ(org.offline_time.claims(device.id).size(), claims_before + 1);
  }
}

}  // namespace
}  // namespace vemlar::away
