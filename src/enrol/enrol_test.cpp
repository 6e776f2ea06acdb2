#include "enrol/enrol.h"

#include <gtest/gtest.h>

#include "testing/process.h"
#include "testserver/fixture.h"

namespace vemlar::enrol {
namespace {

using testserver::Fault;
using testserver::refusal;
using testserver::Response;

const std::string kStart = "/v1/enrol/start";
const std::string kVerify = "/v1/enrol/verify";
const std::string kConfirm = "/v1/enrol/confirm";
const std::string kEmail = "ada@example.com";
const std::string kWrongCode = "That code is not right, or it has expired. Ask for a new one.";

template <typename T>
std::string outcome(const Result<T>& result) {
  return result ? "done" : result.error();
}

class EnrolTest : public testing::Test, public test::ServerFixture {
 protected:
  std::string request(const std::string& path) {
    if (path == kStart) return outcome(start(base, {kEmail}));
    if (path == kVerify) return outcome(verify(base, {kEmail, "1"}));
    return outcome(confirm(base, {"ticket"}, "Desk"));
  }

  std::string base = server.url() + "//";
};

TEST_F(EnrolTest, SendsExactlyTheseBodiesWithNoTokenAndHearsNoTime) {
  const std::string agent =
      R"("agentVersion":"0.11.0","capabilities":"app_usage,visited_url,screenshot_blur,)"
      R"(auto_clock,notice_read,usb_events,live_view,live_video,remote_control,live_fallback,)"
      R"(screen_label,idle_periods,remote_clock_out,after_shift",)";
  const std::string desk = agent + R"("hostname":"Desk","platform":"linux",)";
  const auto sent = [&](const auto&) {
    const testserver::Request last = server.requests().back();
    EXPECT_EQ(last.header("authorization"), std::nullopt);
    EXPECT_EQ(last.header("content-type"), "application/json");
    return last.body;
  };

  EXPECT_EQ(sent(start(base, {"\u00a0Ada@x \n"})), R"({"email":"Ada@x"})");
  EXPECT_EQ(sent(verify(base, {" a ", " 1 "})), "{" + agent + R"("code":"1","email":"a"})");
  EXPECT_EQ(sent(verify(base, {"a", "1", 7})),
            "{" + agent + R"("code":"1","email":"a","orgId":7})");
  EXPECT_EQ(sent(verify(base, {"a", "", 7, " s"})), "{" + agent + R"("orgId":7,"selection":" s"})");
  EXPECT_EQ(sent(verify(base, {"a", "", {}, "s"})), "{" + agent + R"("code":"","email":"a"})");
  EXPECT_EQ(sent(confirm(base, {" t", {"b", "a"}, " abc "}, "Desk")),
            R"({"acceptedScopes":["b","a"],)" + desk + R"("replace":"abc","ticket":" t"})");
  EXPECT_EQ(sent(confirm(base, {"", {}, "   "}, "Desk")),
            R"({"acceptedScopes":[],)" + desk + R"("ticket":""})");
  EXPECT_EQ(clock_error::anchor(), std::nullopt);
}

TEST_F(EnrolTest, SendsNothingForBlankInputOrToAnInsecureAddress) {
  EXPECT_EQ(outcome(start(base, {" \t\u2003"})), "Enter your work email address.");
  EXPECT_EQ(outcome(verify(base, {kEmail, " ", 1})), "Enter the code from your email.");
  base = server.url().insert(std::size("http://") - 1, "localhost:@");
  for (const std::string& path : {kStart, kVerify, kConfirm}) {
    EXPECT_EQ(request(path), "Could not start a secure connection.");
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(EnrolTest, EveryBadAnswerHasItsSentence) {
  const std::string not_on = "Your organisation has not switched monitoring on.";
  const std::string unreadable = "The server sent something this version cannot read.";
  std::string accents;
  for (int i = 0; i < 200; ++i) accents += "é";
  const std::tuple<std::string, Response, std::string> kCases[] = {
      {kStart, refusal(403, "unseen"), "Could not send the code just now. Try again in a minute."},
      {kStart, {.fault = Fault::CutBody}, "done"},
      {kVerify, refusal(403, accents + "more"), accents},
      {kVerify, refusal(403, ""), not_on},
      {kVerify, {403, R"({"code":1})"}, not_on},
      {kVerify, {403, "<html>"}, not_on},
      {kVerify, {.status = 403, .body = R"({"error":"x"})", .fault = Fault::CutBody}, not_on},
      {kVerify, refusal(500, "unseen"), "Could not sign you in just now. Try again in a minute."},
      {kVerify, {200, "<html>"}, unreadable},
      {kVerify, {.fault = Fault::CutBody}, unreadable},
      {kConfirm, refusal(401, "unseen"), "That took too long. Start again."},
      {kConfirm, refusal(403, "unseen"), "Could not finish setting up. Try again in a minute."},
      {kConfirm, {200, R"({"deviceId":"1","tenantId":"2","secret":"s"})"}, unreadable},
  };
  for (const auto& [path, answer, sentence] : kCases) {
    server.script(path, answer);
    EXPECT_EQ(request(path), sentence) << path << " " << answer.status << " " << answer.body;
  }

  server.refuse_connections();
  for (const std::string& path : {kStart, kVerify, kConfirm}) {
    EXPECT_EQ(request(path),
              "Could not reach your organisation's server. Check your connection and try again.");
  }
}

TEST_F(EnrolTest, AWrongOrExpiredCodeOrAnUnknownEmployerIsRefused) {
  ASSERT_TRUE(start(base, {kEmail}));
  const std::string code = org.enrolment.code_for(kEmail);
  EXPECT_EQ(outcome(verify(base, {kEmail, code + "0"})), kWrongCode);
  EXPECT_EQ(outcome(verify(base, {kEmail, code, 99})), "You do not work for that organisation.");
  clock.advance(testserver::Enrolment::kLifetime);
  EXPECT_EQ(outcome(verify(base, {kEmail, code})), kWrongCode);
}

TEST(TestServerProgram, PrintsACodeThatWorks) {
  const test::TempDir state;
  test::Process program(
      {test::program_path("vemlar-testserver"), "0", "--state", state.path().string()});
  const auto rest_of_line = [&](std::string_view lead) {
    EXPECT_TRUE(program.wait_for_output(lead)) << program.output();
    const std::string output = program.output();
    const size_t begin = output.find(lead) + lead.size();
    return output.substr(begin, output.find('\n', begin) - begin);
  };
  const std::string base = rest_of_line("VEMLAR_API_URL=");
  ASSERT_TRUE(start(base, {kEmail}));
  EXPECT_EQ(outcome(verify(base, {kEmail, rest_of_line(kEmail + "\" is ")})), "done");
}

}  // namespace
}  // namespace vemlar::enrol
