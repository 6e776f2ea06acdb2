// The dialogs and the cards of the shipped pages in the real window shell, opened by the agent and
// answered with the pointer, as the person would, against the test server.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/files.h"
#include "core/panic.h"
#include "integration/agent.h"
#include "integration/desktops.h"
#include "integration/screen.h"
#include "model/session.h"
#include "platform/linux/secret_service_keychain.h"
#include "testing/tray_host.h"
#include "testserver/fixture.h"
#include "upload/credential.h"

namespace vemlar {
namespace {

using test::eventually;
using testing::HasSubstr;

constexpr int64_t kMin = 60'000;

class DialogsTest : public test::OnDesk, public testing::Test {
 protected:
  explicit DialogsTest(test::Desk desk = test::Desk::X11) : OnDesk(desk) {
    VEMLAR_CHECK(upload::store_device_credential(keychain, test::credential_of(device)));
  }
  ~DialogsTest() override { org.server.refuse_connections(); }

  void start_agent() {
    agent.emplace(test::Process::Environment{{"VEMLAR_API_URL", org.server.url()},
                                             {"VEMLAR_TEST_PAGES", "real"}});
  }

  // The text of the first element that `selector` finds in the window's page, once there is one.
  std::string text_in(std::string_view label, std::string_view selector) {
    std::string text;
    std::ignore = eventually([&] {
      const auto found =
          agent->run(fmt::format("return document.querySelector({})?.textContent ?? null",
                                 json::write(selector)),
                     label);
      if (found && found->is_string()) text = found->get<std::string>();
      return !text.empty();
    });
    return text;
  }

  // Clicks, on the screen, the middle of the button of the window `label` whose text or label is
  // `name`; false while the window or the button is not there.
  bool click_button(std::string_view label, std::string_view name) {
    platform::Point at;
    const bool found = eventually([&] {
      const auto window = screen.rect(label);
      const auto middle = agent->run(fmt::format(R"(const name = {};
            const button = [...document.querySelectorAll("button")].find((each) =>
              each.textContent.trim() === name || each.getAttribute("aria-label") === name);
            // A card slides in: its buttons are not where they will be until it stands still.
            const moving = document.getAnimations().some((each) => each.playState === "running");
            if (!button || button.disabled || moving) return null;
            const box = button.getBoundingClientRect();
            return [box.x + box.width / 2, box.y + box.height / 2, innerWidth, innerHeight];)",
                                                 json::write(name)),
                                     label);
      // The page lays itself out again once its window has its size.
      if (!window || !middle || !middle->is_array() ||
          (*middle)[2].get<double>() != window->size.width ||
          (*middle)[3].get<double>() != window->size.height) {
        return false;
      }
      at = {window->position.x + (*middle)[0].get<double>(),
            window->position.y + (*middle)[1].get<double>()};
      return true;
    });
    if (found) screen.click(at);
    return found;
  }

  testserver::Organisation org;
  platform::SecretServiceKeychain keychain;
  testserver::Device device = org.devices.enrol();
  const int64_t now_ms = core::system_clock().wall_ms();
  // GNOME's shell is the window manager there.
  test::Screen screen{gnome_ ? test::Screen::WindowManager::TheTests
                             : test::Screen::WindowManager::Openbox};
  std::optional<test::DrivenAgent> agent;
};

TEST_F(DialogsTest, EachDialogShowsItsViewRefusesOtherWindowsOperationsAndGoesAtSignOut) {
  start_agent();
  const std::pair<const char*, const char*> dialogs[] = {
      {"permissions", "Privacy and permissions"},
      {"notice", "Please read the monitoring notice"},
      {"update", "Update Vemlar"},
      {"quit", "You’re still clocked in"},
      // Last, so that it is on top of the others for the click.
      {"sign-out", "Sign out of this computer?"},
  };
  for (const auto& [kind, heading] : dialogs) {
    const auto opened = agent->invoke("open_dialog", {{"kind", kind}});
    ASSERT_TRUE(opened) << kind << ": " << opened.error();
    EXPECT_TRUE(eventually([&] { return screen.shows(kind); })) << kind;
    EXPECT_EQ(text_in(kind, "h1"), heading) << kind;
  }

  // Only the clock window has the login item and the notifications; the dialogs have their own
  // few operations.
  const std::pair<const char*, const char*> refused[] = {
      {"permissions", "autostart:enable"},
      {"notice", "notification:show"},
      {"update", "autostart:is_enabled"},
      {"sign-out", "autostart:disable"},
  };
  for (const auto& [window, operation] : refused) {
    const auto outcome = agent->invoke(operation, json::Value::object(), window);
    ASSERT_FALSE(outcome) << window << " " << operation;
    EXPECT_THAT(outcome.error(), HasSubstr("is not allowed in this window")) << window;
  }
  EXPECT_TRUE(agent->invoke("window:inner_size", json::Value::object(), "quit"));

  ASSERT_TRUE(click_button("sign-out", "Sign out")) << agent->process().output();
  EXPECT_TRUE(eventually([&] {
    return upload::load_device_credential(keychain).value_or(std::nullopt) == std::nullopt;
  })) << agent->process().output();
  for (const auto& [kind, heading] : dialogs) {
    EXPECT_TRUE(eventually([&] { return !screen.shows(kind); })) << kind;
  }
}

TEST_F(DialogsTest, ASignedOutAgentOffersOnlyWhatItCanDoAndASecondSignOutEndsAtOnce) {
  const test::TrayHost tray;
  start_agent();
  ASSERT_TRUE(agent->invoke("sign_out", {{"discard", true}})) << agent->process().output();
  ASSERT_TRUE(eventually([&] {
    return upload::load_device_credential(keychain).value_or(std::nullopt) == std::nullopt;
  }));

  // Nothing is left to sign out, so the agent answers at once and no signed-out event follows.
  ASSERT_TRUE(agent->invoke("open_dialog", {{"kind", "sign-out"}}));
  ASSERT_TRUE(click_button("sign-out", "Sign out")) << agent->process().output();
  EXPECT_TRUE(eventually([&] { return !screen.shows("sign-out"); })) << agent->process().output();

  // The panel offers neither signing out, nor the permissions, nor the clock's size.
  ASSERT_TRUE(tray.click(1270, 10));
  ASSERT_TRUE(eventually([&] { return screen.shows("tray"); })) << agent->process().output();
  std::string rows;
  EXPECT_TRUE(eventually([&] {
    const auto found = agent->run(
        R"(return [...document.querySelectorAll("nav .row")].map((each) => each.textContent).join("|");)",
        "tray");
    rows = found && found->is_string() ? found->get<std::string>() : "";
    return rows == "Quit Vemlar";
  })) << rows;
}

class DialogsOnEachDesk : public DialogsTest, public testing::WithParamInterface<test::Desk> {
 protected:
  DialogsOnEachDesk() : DialogsTest(GetParam()) {}
};
INSTANTIATE_TEST_SUITE_P(Desks, DialogsOnEachDesk,
                         testing::Values(test::Desk::X11, test::Desk::GnomeWaylandTwoMonitors),
                         [](const auto& info) { return std::string(test::name(info.param)); });

TEST_P(DialogsOnEachDesk, TheAwayCardAsksAndSendsTheAnswerToTheServer) {
  if (const auto reason = impossible()) GTEST_SKIP() << *reason;
  start_agent();
  ASSERT_TRUE(agent->invoke("test_offer_away", {{"startMs", now_ms - 40 * kMin},
                                                {"endMs", now_ms - 5 * kMin},
                                                {"minutes", 35},
                                                {"meetingFirst", true}}));
  ASSERT_TRUE(eventually([&] { return screen.shows("away"); })) << agent->process().output();
  EXPECT_EQ(text_in("away", ".card-title"), "Away: 0:35 Min");
  EXPECT_EQ(text_in("away", ".card-prompt"), "Was it work?");
  EXPECT_EQ(text_in("away", "button.suggested"), "Meeting");
  EXPECT_FALSE(screen.takes_focus("away"));
  // In the first monitor's top right corner, below any bar, and on top.
  const platform::Rect monitor = primary_monitor();
  const auto area = screen.work_area();
  ASSERT_TRUE(area);
  EXPECT_TRUE(eventually([&] {
    const auto card = screen.rect("away");
    return card && card->position.x + card->size.width == monitor.position.x + monitor.size.width &&
           card->position.y == area->position.y;
  })) << testing::PrintToString(screen.rect("away"));
  EXPECT_TRUE(screen.is_on_top("away"));

  ASSERT_TRUE(click_button("away", "Meeting"));
  std::vector<std::string> claims;
  ASSERT_TRUE(eventually([&] { return !(claims = org.offline_time.claims(device.id)).empty(); }))
      << agent->process().output();
  ASSERT_EQ(claims.size(), 1u);
  const auto claim = json::parse(claims[0]).value_or(json::Value());
  EXPECT_EQ(claim.value("kind", ""), "meeting");
  // The server keeps it pending; the card says so and then leaves by itself.
  EXPECT_EQ(text_in("away", ".result-title"), "Sent for approval");
  EXPECT_TRUE(eventually([&] { return !screen.shows("away"); }));
}

TEST_F(DialogsTest, TheAfterShiftCardTellsOfTheClockOutAndItsCrossClosesIt) {
  const int64_t end_ms = now_ms - 30 * kMin;
  org.consent.update(device.id, [&](auto& state) {
    state.fields = {{"attendance", {{"afterShiftMins", 15}, {"shiftEnds", {end_ms}}}}};
  });
  const std::filesystem::path dir = test::agent_data_dir();
  VEMLAR_CHECK(core::create_private_directory(dir));
  VEMLAR_CHECK(core::write_file_atomically(
      dir / "autoclock.json",
      fmt::format(R"({{"setting":{{"on":false,"awayMins":60,"afterShift":{{"mins":15,)"
                  R"("ends":[{},0,0,0,0,0]}}}},"lastActiveMs":{},"told":true,"stillMs":null}})",
                  end_ms, now_ms - 20 * kMin)));
  session::persist::save(dir, {.since_ms = now_ms - 9 * 60 * kMin, .clocked_in = true});
  start_agent();

  ASSERT_TRUE(eventually([&] { return screen.shows("after-shift"); })) << agent->process().output();
  EXPECT_EQ(text_in("after-shift", ".card-title"), "You were clocked out");
  EXPECT_THAT(text_in("after-shift", ".card-line"), HasSubstr("so that is the time written"));

  ASSERT_TRUE(click_button("after-shift", "Dismiss"));
  EXPECT_TRUE(eventually([&] { return !screen.shows("after-shift"); }))
      << agent->process().output();
  EXPECT_FALSE(session::persist::load(dir).clocked_in);
}

TEST_F(DialogsTest, CodesTypedOnTheLockScreenGoToTheServerWhichUnlocksIt) {
  const std::filesystem::path dir = test::agent_data_dir();
  VEMLAR_CHECK(core::create_private_directory(dir));
  session::persist::save(dir, {.since_ms = now_ms - 60 * kMin, .clocked_in = true});
  start_agent();
  ASSERT_EQ(agent->invoke("test_app_lock", {{"by", "Ada"}}), json::Value(true))
      << agent->process().output();
  ASSERT_TRUE(eventually([&] { return screen.focused() == "app-lock-1-0"; }))
      << agent->process().output();
  EXPECT_EQ(text_in("app-lock-1-0", "h1"), "This computer is locked");
  ASSERT_TRUE(eventually([&] { return org.app_lock.events().size() == 1; }));

  // The lock screen's page takes everything from its address and has no shell operation at all.
  for (const char* operation : {"window:close", "window:set_size", "event:listen"}) {
    const auto outcome = agent->invoke(operation, json::Value::object(), "app-lock-1-0");
    ASSERT_FALSE(outcome) << operation;
    EXPECT_THAT(outcome.error(), HasSubstr("is not allowed in this window")) << operation;
  }

  // Spaces and dashes as a person copies them from a message; only the digits count.
  const auto type = [&](std::initializer_list<const char*> keys) {
    for (const char* key : keys) screen.press_keys({key});
  };
  type({"1", "2", "space", "3", "4", "minus", "5", "6", "Return"});
  EXPECT_EQ(text_in("app-lock-1-0", ".lock-message"), "That code is not right");
  EXPECT_TRUE(screen.shows("app-lock-1-0"));
  // The field is emptied for the next try and has the focus again.
  ASSERT_TRUE(eventually([&] {
    return agent->run(R"(return document.activeElement?.value ?? null)", "app-lock-1-0") ==
           json::Value("");
  }));
  type({"0", "1", "2", "3", "4", "5", "Return"});
  ASSERT_TRUE(eventually([&] { return !screen.shows("app-lock-1-0"); }))
      << agent->process().output();
  EXPECT_THAT(org.app_lock.events(),
              testing::ElementsAre(R"({"apiVersion":"v1","event":"locked","reason":"idle"})",
                                   R"({"apiVersion":"v1","code":"123456","event":"code"})",
                                   R"({"apiVersion":"v1","code":"012345","event":"code"})"));
}

}  // namespace
}  // namespace vemlar
