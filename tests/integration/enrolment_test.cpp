// Enrolment from a page, through the real shell, into the real keyring.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "integration/agent.h"
#include "platform/linux/linux_computer.h"
#include "platform/linux/secret_service_keychain.h"
#include "testserver/fixture.h"

namespace vemlar {
namespace {

const std::string kEmail = "ada@example.com";

class EnrolmentTest : public testing::Test, public test::ServerFixture {
 protected:
  // Goes as far as the offer of the second employer.
  json::Value get_offer() {
    EXPECT_EQ(agent.invoke("enrol_start", {{"email", kEmail}}), json::Value());
    json::Value form = {{"email", kEmail},
                        {"code", org.enrolment.code_for(kEmail)},
                        {"orgId", nullptr},
                        {"selection", nullptr}};
    const json::Value choice = agent.invoke("enrol_verify", form).value();
    form["orgId"] = choice.at("organisations").at(1).at("orgId");
    form["selection"] = choice.at("selection");
    return agent.invoke("enrol_verify", form).value();
  }

  test::DrivenAgent::Outcome confirm(const json::Value& offer, const json::Value& replace) {
    return agent.invoke("enrol_confirm", {{"ticket", offer.at("ticket")},
                                          {"accepted", {offer.at("scopes").at(2).at("scope")}},
                                          {"replace", replace}});
  }

  std::optional<upload::DeviceCredential> stored() {
    return upload::load_device_credential(keychain).value();
  }

  bool gets_a_token(const upload::DeviceCredential& held) {
    client = upload::DeviceClient::create(runtime, server.url(), held).value();
    return runtime.block_on(client.access_token()).has_value();
  }

  platform::SecretServiceKeychain keychain;
  test::DrivenAgent agent{{{"VEMLAR_API_URL", server.url()}}};
};

TEST_F(EnrolmentTest, ChoosesAnEmployerReplacesAComputerAndLeavesAWorkingCredential) {
  const testserver::Employer bolt{
      .org_id = 2, .name = "Bolt", .tenant_id = {{0xb}}, .computer_limit = 1};
  org.enrolment.set_employers(kEmail, {{}, bolt});
  ASSERT_EQ(confirm(get_offer(), nullptr), json::Value());
  const upload::DeviceCredential earlier = stored().value();

  const json::Value offer = get_offer();
  EXPECT_EQ(offer.at("org"), "Bolt");
  EXPECT_EQ(offer.at("computerLimit"), 1);
  EXPECT_EQ(confirm(offer, nullptr),
            core::fail(std::string("Could not finish setting up. Try again in a minute.")));
  EXPECT_EQ(stored(), earlier);
  ASSERT_EQ(confirm(offer, offer.at("computers").at(0).at("id")), json::Value());

  const upload::DeviceCredential held = stored().value();
  EXPECT_EQ(held.tenant_id, bolt.tenant_id);
  EXPECT_TRUE(gets_a_token(held));
  EXPECT_FALSE(gets_a_token(earlier));

  const auto computers = org.enrolment.computers();
  ASSERT_EQ(computers.size(), 1u);
  EXPECT_EQ(computers[0].hostname, platform::LinuxComputer().name());
  EXPECT_THAT(computers[0].accepted_scopes, testing::ElementsAre("screenshots"));
  EXPECT_THAT(agent.process().output(), testing::Not(testing::HasSubstr(held.secret)));
}

TEST_F(EnrolmentTest, TheServersWordsReachThePageAsText) {
  const std::string words =
      "\"'`); window.hacked = 1; //\\\n\u2028</script><img src=x onerror='window.hacked = 1'>&lt;";
  const json::Value form = {{"email", kEmail}, {"code", "1"}};
  server.script("/v1/enrol/verify", testserver::refusal(403, words));
  EXPECT_EQ(agent.invoke("enrol_verify", form), core::fail(words));

  org.enrolment.set_employers(kEmail, {{}, {.org_id = 2, .name = words}});
  EXPECT_EQ(get_offer().at("org"), words);
  EXPECT_EQ(agent.run("return [typeof window.hacked, document.images.length];"),
            json::Value::array({"undefined", 0}));
}

}  // namespace
}  // namespace vemlar
