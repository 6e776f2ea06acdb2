// The test server as a person running the agent by hand meets it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <variant>

#include "enrol/enrol.h"
#include "testserver/fixture.h"

namespace vemlar::testserver {
namespace {

const std::string kEmail = "ada@example.com";

class TestServerTest : public testing::Test, public test::ServerFixture {
 protected:
  // Through the agent's own enrolment requests, replacing nothing.
  enrol::Result<upload::DeviceCredential> enrol_computer(const std::string& hostname) {
    if (auto started = enrol::start(server.url(), {kEmail}); !started) {
      return core::fail(started.error());
    }
    const auto step = enrol::verify(server.url(), {kEmail, org.enrolment.code_for(kEmail)});
    if (!step) return core::fail(step.error());
    const auto* const offer = std::get_if<enrol::EnrolOffer>(&*step);
    if (offer == nullptr) return core::fail(std::string("no offer"));
    return enrol::confirm(server.url(), {offer->ticket, {}, {}}, hostname);
  }
};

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

}  // namespace
}  // namespace vemlar::testserver
