// The test server as a person running the agent by hand meets it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <variant>

#include <fmt/format.h>

#include "core/files.h"
#include "core/time_format.h"
#include "enrol/enrol.h"
#include "testing/process.h"
#include "testserver/fixture.h"
#include "testserver/state.h"
#include "upload/answers.h"
#include "upload/packs.h"

namespace vemlar::testserver {
namespace {

const std::string kEmail = "ada@example.com";

// Through the agent's own enrolment requests, replacing nothing; `code` gives the code sent.
enrol::Result<upload::DeviceCredential> enrol_computer(
    const std::string& base, const std::function<std::string()>& code, const std::string& hostname,
    const std::vector<std::string>& accepted = {}) {
  if (auto started = enrol::start(base, {kEmail}); !started) return core::fail(started.error());
  const auto step = enrol::verify(base, {kEmail, code()});
  if (!step) return core::fail(step.error());
  const auto* const offer = std::get_if<enrol::EnrolOffer>(&*step);
  if (offer == nullptr) return core::fail(std::string("no offer"));
  return enrol::confirm(base, {offer->ticket, accepted, {}}, hostname);
}

class TestServerTest : public testing::Test, public test::ServerFixture {
 protected:
  enrol::Result<upload::DeviceCredential> enrol_computer(
      const std::string& hostname, const std::vector<std::string>& accepted = {}) {
    return testserver::enrol_computer(
        server.url(), [&] { return org.enrolment.code_for(kEmail); }, hostname, accepted);
  }

  // The status of the answer to a batch of these events of the fixture's computer.
  uint16_t send_batch(const std::vector<json::Value>& events) {
    const std::string body = json::write(json::Value{{"apiVersion", "v1"},
                                                     {"batchId", core::Uuid::v7(0).to_string()},
                                                     {"deviceId", credential.device_id.to_string()},
                                                     {"sentAt", "2026-03-05T09:00:00Z"},
                                                     {"events", events}});
    const auto answer = runtime.block_on(client.send_authed({.path = "v1/ingest", .body = body}));
    return answer ? answer->status : 0;
  }

  std::optional<upload::MyDay> day() { return runtime.block_on(client.my_day()).value(); }

  std::vector<Arrival> arrivals;
};

// A punch as the agent sends it, `at_ms` after the start of the manual clock's day.
json::Value punch(bool in, int64_t at_ms, int64_t clock_err_s = 0) {
  json::Value event = {
      {"id", core::Uuid::v7(0).to_string()},
      {"type", in ? "activity.session.clocked_in" : "activity.session.clocked_out"},
      {"capturedAt", core::format_rfc3339(at_ms).value()},
      {"payloadSchema", 1}};
  if (clock_err_s != 0) event["clockErrS"] = clock_err_s;
  return event;
}

TEST_F(TestServerTest, AComputerThatSignsOutGivesItsSlotBack) {
  const auto first = enrol_computer("Desk");
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(enrol_computer("Laptop"));
  EXPECT_FALSE(enrol_computer("Third"));

  upload::DeviceClient signed_in =
      upload::DeviceClient::create(runtime, server.url(), *first).value();
  ASSERT_TRUE(runtime.block_on(signed_in.revoke_device()));
  const auto third = enrol_computer("Third");
  ASSERT_TRUE(third) << third.error();
  std::vector<std::string> names;
  for (const Enrolment::Computer& each : org.enrolment.computers()) names.push_back(each.hostname);
  EXPECT_THAT(names, testing::ElementsAre("Laptop", "Third"));
}

TEST_F(TestServerTest, ARestartedServerKnowsItsComputersAndTheirConsent) {
  const auto desk = enrol_computer("Desk", {"screenshots"});
  ASSERT_TRUE(desk) << desk.error();
  org.consent.update(desk->device_id, [](Consent::State& state) {
    state.pending = {{"usb_devices", "USB sticks"}};
    state.read = true;
  });
  test::TempDir folder;
  const StateFile file(folder / "state");
  ASSERT_TRUE(file.save(org));

  Organisation restarted(clock);
  ASSERT_TRUE(file.load(restarted));
  EXPECT_TRUE(restarted.devices.is_enrolled(desk->device_id));
  EXPECT_TRUE(restarted.devices.is_enrolled(credential.device_id));
  ASSERT_EQ(restarted.enrolment.computers().size(), 1);
  EXPECT_EQ(restarted.enrolment.computers()[0].hostname, "Desk");
  const Consent::State consent = restarted.consent.state(desk->device_id);
  EXPECT_EQ(consent.granted, std::vector<std::string>{"screenshots"});
  ASSERT_EQ(consent.pending.size(), 1);
  EXPECT_EQ(consent.pending[0].label, "USB sticks");
  EXPECT_EQ(consent.read, true);
  upload::DeviceClient same =
      upload::DeviceClient::create(runtime, restarted.server.url(), *desk).value();
  EXPECT_TRUE(runtime.block_on(same.access_token()));
  restarted.server.refuse_connections();

  Organisation empty(clock);
  ASSERT_TRUE(StateFile(folder / "none").load(empty));
  EXPECT_TRUE(empty.devices.kept().empty());
  EXPECT_THAT(core::read_file(file.path()).value(), testing::Not(testing::HasSubstr(desk->secret)));
  test::put_file(folder / "bad" / "state.json", R"({"devices":[{"deviceId":"x"}]})");
  const auto unreadable = StateFile(folder / "bad").load(empty);
  ASSERT_FALSE(unreadable);
  EXPECT_THAT(unreadable.error(), testing::HasSubstr("start with --forget"));
}

// The program, as the README has a person run it: each start keeps what the last one enrolled.
TEST(TestServerProgram, KeepsItsComputersAcrossRestartsUntilToldToForget) {
  test::TempDir data;
  const auto start = [&](std::vector<std::string> more) {
    std::vector<std::string> arguments = {test::program_path("vemlar-testserver"), "0"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return std::make_unique<test::Process>(
        arguments, test::Process::Environment{{"XDG_DATA_HOME", data.path().string()}});
  };
  const auto base_of = [](test::Process& program) {
    const std::string lead = "VEMLAR_API_URL=";
    EXPECT_TRUE(program.wait_for_output(lead)) << program.output();
    const std::string output = program.output();
    const size_t begin = output.find(lead) + lead.size();
    return output.substr(begin, output.find('\n', begin) - begin);
  };
  const auto token = [&](const std::string& base, const upload::DeviceCredential& credential) {
    core::ManualClock clock;
    core::AsyncRuntime runtime(clock);
    upload::DeviceClient client = upload::DeviceClient::create(runtime, base, credential).value();
    return runtime.block_on(client.access_token()).has_value();
  };

  auto program = start({});
  std::string base = base_of(*program);
  const std::string kept = (data / "vemlar-testserver" / "state.json").string();
  EXPECT_THAT(program->output(), testing::HasSubstr("Keeping the computers it enrols in " + kept));
  const auto code = [&] {
    const std::string lead = "\"" + kEmail + "\" is ";
    EXPECT_TRUE(program->wait_for_output(lead)) << program->output();
    const std::string output = program->output();
    const size_t begin = output.rfind(lead) + lead.size();
    return output.substr(begin, 6);
  };
  const auto desk = enrol_computer(base, code, "Desk");
  ASSERT_TRUE(desk) << desk.error();
  {
    core::ManualClock clock(core::system_clock().wall_ms());
    core::AsyncRuntime runtime(clock);
    upload::DeviceClient client = upload::DeviceClient::create(runtime, base, *desk).value();
    const std::string batch = json::write(json::Value{{"apiVersion", "v1"},
                                                      {"batchId", core::Uuid::v7(0).to_string()},
                                                      {"deviceId", desk->device_id.to_string()},
                                                      {"sentAt", "2026-03-05T09:00:00Z"},
                                                      {"events", {punch(true, clock.wall_ms())}}});
    ASSERT_TRUE(runtime.block_on(client.send_authed({.path = "v1/ingest", .body = batch})));
  }
  EXPECT_TRUE(program->wait_for_output("Received batch (1) from computer " +
                                       desk->device_id.to_string() +
                                       ": 1 accepted: 1 activity.session.clocked_in"))
      << program->output();

  program->signal(SIGTERM);
  program->wait();
  program = start({});
  base = base_of(*program);
  EXPECT_TRUE(token(base, *desk)) << program->output();

  program->signal(SIGTERM);
  program->wait();
  program = start({"--forget"});
  base = base_of(*program);
  EXPECT_FALSE(token(base, *desk)) << program->output();
}

TEST_F(TestServerTest, TellsOfEachBatchBlobPackAndCommandResultAsItArrives) {
  const auto arrived = [this](const Arrival& arrival) { arrivals.push_back(arrival); };
  org.intake.report_to(arrived);
  org.reminders.report_to(arrived);
  const int64_t now = clock.wall_ms();
  ASSERT_EQ(send_batch({punch(true, now), punch(false, now),
                        json::Value{{"id", "not an id"}, {"type", "activity.app.used"}}}),
            200);
  const std::string blob = json::write(json::Value{{"apiVersion", "v1"},
                                                   {"eventId", core::Uuid::v7(0).to_string()},
                                                   {"format", "webp"},
                                                   {"dataBase64", "AAEC"}});
  ASSERT_TRUE(runtime.block_on(client.send_authed({.path = "v1/blobs", .body = blob})));
  const auto shot = [&](uint8_t display) {
    return upload::packs::PackShot{.id = core::Uuid::v7(now),
                                   .captured_at_ms = now,
                                   .display = display,
                                   .width_px = 2,
                                   .height_px = 2,
                                   .format = "webp",
                                   .thumb = "t",
                                   .full = "full"};
  };
  const std::string pack = upload::packs::frame_pack({shot(0), shot(1)}).value();
  ASSERT_TRUE(runtime.block_on(client.send_authed(
      {.path = "v1/packs", .body = pack, .content_type = "application/octet-stream"})));
  const upload::Done done[] = {{"c1", "ok"}, {"c2", "failed"}};
  ASSERT_TRUE(runtime.block_on(client.fetch_reminders_reporting(done)));
  ASSERT_TRUE(runtime.block_on(client.fetch_reminders_reporting({})));

  std::vector<std::string> told;
  for (const Arrival& each : arrivals) {
    EXPECT_EQ(each.device, credential.device_id) << each.kind;
    told.push_back(fmt::format("{} {}: {}", each.kind, each.count, each.detail));
  }
  EXPECT_THAT(told, testing::ElementsAre(
                        "batch 3: 2 accepted: 1 activity.app.used, 1 activity.session.clocked_in, "
                        "1 activity.session.clocked_out",
                        "blob 1: webp, 3 bytes", "pack 2: screenshots, 2 accepted",
                        "command results 2: c1.ok,c2.failed"));
}

TEST_F(TestServerTest, CountsTheDayFromTheClockInsAndOutsItReceived) {
  EXPECT_EQ(day(), std::nullopt);
  clock.advance(std::chrono::hours(2));
  const int64_t now = clock.wall_ms();
  const int64_t midnight = now - now % (int64_t{24} * 3'600'000);
  const int64_t minute = 60'000;
  // Yesterday's shift counts from midnight; one punch is sent twice; the device's clock is a
  // minute ahead for the last.
  const json::Value twice = punch(false, midnight + 30 * minute);
  ASSERT_EQ(send_batch({punch(true, midnight - 60 * minute), twice, twice,
                        punch(true, midnight + 40 * minute), punch(false, midnight + 50 * minute),
                        punch(true, now - 5 * minute + minute, 60)}),
            200);
  const auto counted = day();
  ASSERT_TRUE(counted);
  EXPECT_EQ(counted->worked_seconds, (30 + 10 + 5) * 60);
  EXPECT_EQ(counted->idle_seconds, std::nullopt);

  clock.advance(std::chrono::minutes(10));
  EXPECT_EQ(day()->worked_seconds, counted->worked_seconds + 600);
  org.day.set(credential.device_id, json::Value{{"workedSeconds", 7}});
  EXPECT_EQ(day()->worked_seconds, 7);
}

}  // namespace
}  // namespace vemlar::testserver
