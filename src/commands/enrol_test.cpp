#include "commands/enrol.h"

#include <gtest/gtest.h>

#include "consent/unattended.h"
#include "model/consent.h"
#include "queue/test_queue.h"
#include "startup/startup.h"
#include "testing/test_application.h"
#include "testserver/fixture.h"

namespace vemlar::commands {
namespace {

using upload::DeviceCredential;

const DeviceCredential kAtAcmeAgain{{{2}}, {{0xa}}, "second"};
const DeviceCredential kAtBolt{{{3}}, {{0xb}}, "third"};
const std::string kNotSaved = "Could not save this to the system keychain.";
const std::string kNotFinished = "Could not finish setting up. Try again in a minute.";

// A computer that holds a record, a consent answer and permissions from its time at Acme.
struct Computer : test::TestApplication {
  Computer() {
    register_enrolment(app.commands);
    app.manage(gate);
    gate.update([](consent::ConsentGate& value) { value.app_usage = true; });
    unattended::ALLOWED = true;
    put_item(json::write(at_acme));
    add_record();
    EXPECT_TRUE(app.async.block_on(queue->save_consent("{}", 1)));
  }

  void put_item(const std::optional<std::string>& item) {
    EXPECT_TRUE(item ? keychain.write(upload::kCredentialAccount, *item, platform::SecretKind::Text)
                     : keychain.remove(upload::kCredentialAccount));
  }
  void add_record() {
    EXPECT_TRUE(app.async.block_on(queue->enqueue(queue::ItemKind::AppUsage, "{}")));
  }

  // Confirms with a server that issues `credential`.
  std::string enrol(const DeviceCredential& credential) {
    server.script("/v1/enrol/confirm", {.body = json::write(credential)});
    const auto reply = invoke("enrol_confirm", R"({"ticket":"t","accepted":[]})");
    return reply ? json::write(*reply) : reply.error();
  }

  // What the start-up does once the queue is open, with nowhere to send anything.
  std::string start() {
    const test::ScopedEnv nowhere("VEMLAR_API_URL", "nowhere");
    app.manage(queue.handle());
    testing::internal::CaptureStderr();
    runtime::start_server_tasks(app);
    return testing::internal::GetCapturedStderr();
  }

  std::optional<DeviceCredential> stored() {
    return upload::load_device_credential(keychain).value();
  }

  void expect_acme_data(bool kept) {
    EXPECT_EQ(queue.rows().size(), kept ? 1u : 0u);
    EXPECT_EQ(app.async.block_on(queue->last_consent()).value().has_value(), kept);
    EXPECT_EQ(unattended::ALLOWED, kept);
  }

  // Its own, because a credential once given up stays so for the whole process.
  DeviceCredential at_acme{{{1}}, kAtAcmeAgain.tenant_id, testserver::random_secret()};
  testserver::Server server{clock};
  test::ScopedEnv base{"VEMLAR_API_URL", server.url()};
  test::TestQueue queue{clock};
  pipeline::SharedGate gate;
};

TEST(EnrolConfirm, KeepsTheQueueOnlyForTheOrganisationItIsKnownToBelongTo) {
  enum class Item { Intact, Corrupt, Lost };
  const struct {
    const char* name;
    bool started_at_acme;
    Item item;
    DeviceCredential issued;
    bool kept;
  } kCases[] = {
      {"same organisation", false, Item::Intact, kAtAcmeAgain, true},
      {"another organisation", false, Item::Intact, kAtBolt, false},
      {"corrupt, same organisation", true, Item::Corrupt, kAtAcmeAgain, true},
      {"corrupt, another organisation", true, Item::Corrupt, kAtBolt, false},
      {"lost, same organisation", true, Item::Lost, kAtAcmeAgain, true},
      {"lost, and nothing says whose the queue is", false, Item::Lost, kAtAcmeAgain, false},
  };
  for (const auto& each : kCases) {
    SCOPED_TRACE(each.name);
    Computer computer;
    computer.app.manage(computer.queue.handle());
    if (each.started_at_acme) computer.start();
    if (each.item == Item::Corrupt) computer.put_item("{}");
    if (each.item == Item::Lost) computer.put_item(std::nullopt);

    EXPECT_EQ(computer.enrol(each.issued), "null");
    EXPECT_EQ(computer.stored(), each.issued);
    computer.expect_acme_data(each.kept);
    EXPECT_EQ(computer.app.loop_stop.latched(), !each.kept);
    EXPECT_EQ(upload::is_signed_out(computer.at_acme), !each.kept && each.item == Item::Intact);
    EXPECT_EQ(computer.gate.get().app_usage, each.kept);

    // A clock-in before the restart is the new organisation's.
    computer.add_record();
    computer.start();
    EXPECT_EQ(computer.queue.rows().size(), each.kept ? 2u : 1u);
  }
}

TEST(EnrolConfirm, ACredentialThatCannotBeStoredCostsNothing) {
  using Failures = platform::FakeKeychain::Failures;
  for (const Failures failures : {Failures{.read = true}, Failures{.write = true}}) {
    Computer computer;
    computer.app.manage(computer.queue.handle());
    computer.keychain.set_failures(failures);
    EXPECT_EQ(computer.enrol(kAtBolt), kNotSaved);

    computer.keychain.set_failures({});
    computer.start();
    EXPECT_EQ(computer.stored(), computer.at_acme);
    computer.expect_acme_data(true);
  }
}

TEST(EnrolConfirm, AQueueThatCannotBeEmptiedUndoesTheEnrolment) {
  Computer computer;
  computer.app.manage(computer.queue.handle());
  test::alter_queue(computer.queue.path(),
                    "CREATE TRIGGER stuck BEFORE DELETE ON outbox "
                    "BEGIN SELECT RAISE(ABORT, 'stuck'); END");
  EXPECT_EQ(computer.enrol(kAtBolt), kNotFinished);
  EXPECT_EQ(computer.stored(), computer.at_acme);
  EXPECT_FALSE(computer.app.loop_stop.latched());
  computer.expect_acme_data(true);

  computer.put_item(std::nullopt);
  EXPECT_EQ(computer.enrol(kAtBolt), kNotFinished);
  EXPECT_EQ(computer.stored(), std::nullopt);

  // Even when it cannot be undone, Bolt's credential never gets at Acme's records.
  computer.keychain.set_failures({.remove = true});
  EXPECT_EQ(computer.enrol(kAtBolt), kNotFinished);
  EXPECT_EQ(computer.start(),
            "vemlar-agent: another organisation's records could not be deleted, "
            "running dormant (no upload)\n");
}

TEST(EnrolConfirm, ADormantQueueIsEmptiedAtTheNextStart) {
  Computer computer;
  EXPECT_EQ(computer.enrol({{{4}}, kAtBolt.tenant_id, "fourth"}), "null");
  // By now the stored credential says Bolt too.
  EXPECT_EQ(computer.enrol(kAtBolt), "null");
  computer.start();
  computer.expect_acme_data(false);
}

}  // namespace
}  // namespace vemlar::commands
