#include "enrol/enrol_step.h"

#include <gtest/gtest.h>

namespace vemlar::enrol {
namespace {

const std::string kBareNotice = R"({"version":"1","text":"T"})";

std::string offer(const std::string& notice, const std::string& rest = R"("scopes":[])") {
  return R"({"ticket":"t","person":{"name":"Ada"},"notice":)" + notice + "," + rest + "}";
}

TEST(EnrolStep, ReachesTheWindowWithEveryMemberInOrder) {
  const std::string full_notice =
      R"({"version":"1","text":"T","retentionDays":4294967295,"platformDays":0,)"
      R"("basis":"employment","read":false,"edition":"E","effective":"2026","whatsNew":["a","b"]})";
  const std::string full_offer =
      R"({"ticket":"t","name":"Ada","org":"Acme","notice":)" + full_notice +
      R"(,"scopes":[{"scope":"new","label":"L"}],"computers":[)"
      R"({"id":"1","name":"N","platform":"linux","lastUsedAt":"then"},)"
      R"({"id":"2","name":null,"platform":null,"lastUsedAt":null}],"computerLimit":2})";
  const std::string bare_offer =
      R"({"ticket":"t","name":"Ada","org":"","notice":{"version":"1","text":"T",)"
      R"("retentionDays":null,"platformDays":null,"basis":null,"read":null,"edition":null,)"
      R"("effective":null,"whatsNew":[]},"scopes":[],"computers":[],"computerLimit":0})";
  const std::string choice =
      R"({"person":{"name":"Ada"},"organisations":[{"orgId":-7,"name":"Acme"}],"selection":"s"})";

  const std::pair<std::string, std::string> kCases[] = {
      {offer(full_notice, R"("org":{"name":"Acme"},"scopes":[{"label":"L","scope":"new"}],)"
                          R"("computers":{"limit":2,"signedIn":[{"id":"1","name":"N",)"
                          R"("platform":"linux","lastUsedAt":"then"},{"id":"2"}]})"),
       full_offer},
      {offer(R"(["1","T",4294967295,0,"employment",false,"E","2026",["a","b"]])",
             R"("org":["Acme"],"scopes":[["new","L"]],)"
             R"("computers":[2,[["1","N","linux","then"],["2"]]])"),
       full_offer},
      {offer(kBareNotice), bare_offer},
      {offer(R"(["1","T"])", R"("scopes":[],"computers":{},"organisations":[])"), bare_offer},
      {offer(R"({"version":"1","text":"T","read":null,"newer":{}})",
             R"("scopes":[],"org":null,"computers":null)"),
       bare_offer},
      {choice, choice},
      {R"([["Ada"],[[-7,"Acme"]],"s"])", choice},
      {R"({"organisations":[],"person":{"name":"Ada"}})",
       R"({"person":{"name":"Ada"},"organisations":[],"selection":""})"},
  };
  for (const auto& [answer, reply] : kCases) {
    EXPECT_EQ(read_step(answer).map(json::write<EnrolStep>).value_or("unreadable"), reply)
        << answer;
  }
}

TEST(EnrolStep, RefusesWhatDoesNotFit) {
  const std::string person = R"({"person":{"name":"Ada"},)";
  const std::string kCases[] = {
      "null",
      "{}",
      offer(kBareNotice) + "x",
      offer(kBareNotice, R"("org":null)"),
      offer(kBareNotice, R"("scopes":[{"scope":"a"}])"),
      offer(kBareNotice, R"("scopes":[],"ticket":"again")"),
      offer(kBareNotice, R"("scopes":[],"computers":{"limit":null})"),
      offer(R"({"version":"1"})"),
      offer(R"({"version":"1","text":"T","text":"U"})"),
      offer(R"({"version":"1","text":"T","whatsNew":null})"),
      offer(R"({"version":"1","text":"T","retentionDays":4294967296})"),
      person + R"("organisations":[],"ticket":null})",
      person + R"("organisations":[],"selection":null})",
      person + R"("organisations":[{"orgId":1.5,"name":"Acme"}]})",
  };
  for (const std::string& answer : kCases) EXPECT_FALSE(read_step(answer)) << answer;
}

}  // namespace
}  // namespace vemlar::enrol
