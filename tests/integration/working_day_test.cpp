// Six minutes of work on the test desktop with the agent on its shipped cadence: a person at a
// program's window and then at a browser, a chat window beside them that the organisation blurs.
// What reaches the test server must be what happened, and nothing after the clock-out.

#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files.h"
#include "core/time_format.h"
#include "integration/agent.h"
#include "integration/desk.h"
#include "integration/screen.h"
#include "platform/linux/secret_service_keychain.h"
#include "testserver/fixture.h"
#include "upload/credential.h"

namespace vemlar {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using Record = testserver::Intake::Record;

constexpr platform::Rect kNotesPlace = {{20, 40}, {760, 560}};
constexpr platform::Rect kChatPlace = {{860, 120}, {380, 420}};

std::vector<Record> of_type(const testserver::Organisation& org, std::string_view type) {
  std::vector<Record> found;
  for (auto& record : org.intake.records()) {
    if (record.fields.value("type", "") == type) found.push_back(std::move(record));
  }
  return found;
}

// The shots of the packs, which carry their manifest entries instead of an event.
std::vector<Record> screenshots(const testserver::Organisation& org) {
  std::vector<Record> found;
  for (auto& record : org.intake.records()) {
    if (record.fields.contains("thumbLen")) found.push_back(std::move(record));
  }
  return found;
}

struct Gray {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> pixels;
};

Gray decode(const std::string& jpeg) {
  Gray picture;
  tjhandle handle = tjInitDecompress();
  int subsampling = 0;
  int colours = 0;
  if (tjDecompressHeader3(handle, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(),
                          &picture.width, &picture.height, &subsampling, &colours) == 0) {
    picture.pixels.resize(static_cast<size_t>(picture.width) * picture.height);
    if (tjDecompress2(handle, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(),
                      picture.pixels.data(), picture.width, 0, picture.height, TJPF_GRAY, 0) != 0) {
      picture = {};
    }
  }
  tjDestroy(handle);
  return picture;
}

// How much neighbouring pixels differ inside `area`, less a margin: fine squares give much, a
// blurred picture of them little.
double sharpness(const Gray& picture, platform::Rect area) {
  constexpr int kMargin = 16;
  double sum = 0;
  int count = 0;
  const int left = static_cast<int>(area.position.x) + kMargin;
  const int top = static_cast<int>(area.position.y) + kMargin;
  const int right =
      std::min(static_cast<int>(area.position.x + area.size.width), picture.width - 1);
  const int bottom = std::min(static_cast<int>(area.position.y + area.size.height), picture.height);
  for (int y = top; y < bottom - kMargin; ++y) {
    for (int x = left; x < right - kMargin; ++x) {
      const size_t at = static_cast<size_t>(y) * picture.width + x;
      sum += std::abs(int{picture.pixels[at]} - int{picture.pixels[at + 1]});
      ++count;
    }
  }
  return count == 0 ? 0 : sum / count;
}

// The first usage record of the application with this desktop-file id.
json::Value usage_of(const std::vector<Record>& usage, std::string_view app_id) {
  for (const Record& record : usage) {
    if (record.fields.value("appId", "") == app_id) return record.fields;
  }
  return nullptr;
}

// The sum of one number over every usage record of an application: its time in front can fall
// into two five-minute blocks.
int total_of(const std::vector<Record>& usage, std::string_view app_id, const char* key) {
  int total = 0;
  for (const Record& record : usage) {
    if (record.fields.value("appId", "") == app_id) total += record.fields[key].get<int>();
  }
  return total;
}

// What the server holds, for the messages of failed checks.
std::string all_records(const testserver::Organisation& org) {
  std::string all;
  for (const auto& record : org.intake.records()) {
    json::Value fields = record.fields;
    fields.erase("id");
    all += fields.dump() + "\n";
  }
  return all;
}

TEST(AgentWorkingDay, SendsWhatThePersonDidAndBlursTheChat) {
  test::Screen screen;
  const test::AccessibilityBus accessibility;
  test::install_desktop_file("scribe", "Scribe", "Scribe");
  test::install_desktop_file("chatter", "Chatter", "Chatter");

  testserver::Organisation org;
  test::serve_plans_page(org.server);
  platform::SecretServiceKeychain keychain;
  const upload::DeviceCredential credential = test::credential_of(org.devices.enrol());
  ASSERT_TRUE(upload::store_device_credential(keychain, credential));
  ASSERT_TRUE(core::create_private_directory(test::agent_data_dir()));
  org.consent.set(credential.device_id,
                  {.granted = {"idle_activity_level", "active_app_name", "window_title",
                               "screenshots", "visited_url", "screen_label"},
                   .fields = {{"ingestTypes",
                               {"activity.app.used", "activity.idle.period", "activity.idle.cut"}},
                              {"idle", {{"afterMins", 3}}},
                              {"screenshotSeconds", 60},
                              {"blur", {{"groups", {{"chat", {{"apps", {"Chatter"}}}}}}}},
                              {"packs",
                               {{"maxBytes", 8 << 20},
                                {"maxShots", 20},
                                {"thumbWidth", 320},
                                {"flushSeconds", 30}}}}});

  const test::ClientWindow chat("Chatter", "Team chat", kChatPlace);
  const test::ClientWindow notes("Scribe", "Quarterly notes", kNotesPlace);
  test::DrivenAgent agent({{"VEMLAR_API_URL", org.server.url()}});
  ASSERT_TRUE(eventually([&] {
    const auto gate = agent.invoke("consent_view");
    return gate && gate->contains("blurred");
  })) << agent.process().output();

  ASSERT_TRUE(agent.invoke("clock_in")) << agent.process().output();
  notes.activate();
  ASSERT_TRUE(eventually([] { return test::front_class() == "Scribe"; }));
  test::Hand hand(2s, {200, 200});
  std::this_thread::sleep_for(240s);

  const std::string browsing_from = core::format_rfc3339(core::system_clock().wall_ms()).value();
  const test::Chromium chromium(org.server.url() + "/page?token=secret#top");
  ASSERT_TRUE(eventually([] { return test::front_class() == "Chromium"; }));
  hand.move_around({640, 400});
  std::this_thread::sleep_for(90s);

  ASSERT_TRUE(agent.invoke("clock_out")) << agent.process().output();
  const std::string clocked_out = core::format_rfc3339(core::system_clock().wall_ms()).value();

  // The last screenshots and usage go up once capture has stopped.
  // Five and a half minutes of capture: a shot 10 to 20 s in, then one every 60 to 75 s.
  const auto all_in = [&] {
    return !usage_of(of_type(org, "activity.app.used"), "chromium").is_null() &&
           screenshots(org).size() >= 4;
  };
  ASSERT_TRUE(eventually(all_in) || eventually(all_in))
      << all_records(org) << agent.process().output();
  const auto activity = of_type(org, "activity.idle.sampled");
  ASSERT_FALSE(activity.empty()) << all_records(org);
  EXPECT_GE(activity[0].fields["windowSeconds"].get<int>(), 300);
  EXPECT_GE(activity[0].fields["sampleCount"].get<int>(), 1);
  // Never a minute without input: every reading was active.
  EXPECT_EQ(activity[0].fields["activityPercent"], 100) << activity[0].fields.dump();

  const auto usage = of_type(org, "activity.app.used");
  const json::Value notes_usage = usage_of(usage, "scribe");
  ASSERT_FALSE(notes_usage.is_null()) << all_records(org);
  EXPECT_EQ(notes_usage["appId"], "scribe");
  EXPECT_EQ(notes_usage["title"], "Quarterly notes");
  EXPECT_GE(total_of(usage, "scribe", "seconds"), 60) << all_records(org);
  EXPECT_LE(notes_usage["activeSeconds"].get<int>(), notes_usage["seconds"].get<int>());
  EXPECT_EQ(notes_usage["appName"], "Scribe");
  EXPECT_TRUE(usage_of(usage, "chatter").is_null());  // Never in front.
  const json::Value browser_usage = usage_of(usage, "chromium");
  EXPECT_EQ(browser_usage["appName"], "Chromium Web Browser");
  EXPECT_EQ(browser_usage["url"], "http://127.0.0.1/page") << browser_usage.dump();

  const auto shots = screenshots(org);
  bool compared = false;
  for (const Record& shot : shots) {
    SCOPED_TRACE(shot.fields.dump());
    EXPECT_EQ(shot.fields["display"], 0);
    EXPECT_EQ(shot.fields["widthPx"], 1280);
    EXPECT_EQ(shot.fields["heightPx"], 800);
    EXPECT_EQ(shot.fields["format"], "jpeg");
    EXPECT_EQ(shot.fields["fullLen"], shot.picture.size());
    EXPECT_TRUE(shot.fields["label"].is_string());
    const Gray thumbnail = decode(shot.thumbnail);
    EXPECT_EQ(thumbnail.width, 320);
    EXPECT_EQ(thumbnail.height, 200);
    if (shot.fields["capturedAt"].get<std::string>() >= browsing_from) continue;
    // The chat beside the notes, before the browser covered the screen.
    EXPECT_EQ(shot.fields["blurred"], "chat");
    const Gray picture = decode(shot.picture);
    ASSERT_EQ(picture.width, 1280);
    const double sharp = sharpness(picture, notes.area());
    const double blurred = sharpness(picture, chat.area());
    EXPECT_GT(sharp, 40) << "the notes are not sharp";
    EXPECT_LT(blurred, sharp / 8) << "the chat is not blurred";
    compared = true;
  }
  EXPECT_TRUE(compared);

  // Longer than a screenshot interval and a window period, with the upload's own pause.
  std::this_thread::sleep_for(95s);
  for (const auto& record : org.intake.records()) {
    const std::string type = record.fields.value("type", "");
    if (!type.starts_with("activity.session")) {
      EXPECT_LE(record.fields.value("capturedAt", ""), clocked_out) << record.fields.dump();
    }
  }
}

}  // namespace
}  // namespace vemlar
