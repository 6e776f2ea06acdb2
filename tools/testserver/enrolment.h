#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/uuid.h"
#include "testserver/devices.h"
#include "testserver/server.h"

namespace vemlar::testserver {

struct Employer {
  int64_t org_id = 1;
  std::string name = "Example Ltd";
  core::Uuid tenant_id = Devices::kDefaultTenant;
  size_t computer_limit = 2;  // For each person.
};

// "/v1/enrol/start", "/v1/enrol/verify" and "/v1/enrol/confirm". Any address may enrol.
class Enrolment {
 public:
  // Of a code, a selection token and a ticket. Each also serves only once.
  static constexpr core::Millis kLifetime = std::chrono::minutes(10);

  struct Computer {
    core::Uuid device_id;
    std::string email;
    int64_t org_id;
    std::string hostname;
    std::string platform;
    std::vector<std::string> accepted_scopes;
  };

  using Mailer = std::function<void(const std::string& email, const std::string& code)>;

  Enrolment(Server& server, Devices& devices);

  // Without this an address has the one default Employer.
  void set_employers(const std::string& email, std::vector<Employer> employers);
  void set_mailer(Mailer mailer);

  // The unused code of the address; empty when it has none.
  [[nodiscard]] std::string code_for(const std::string& email);
  // Those enrolled here and neither replaced nor revoked since, oldest first.
  [[nodiscard]] std::vector<Computer> computers();
  // One enrolled before the server last started, after the others so far.
  void restore(Computer computer);

 private:
  struct Form;

  // What a code, a selection token or a ticket proves.
  struct Pass {
    std::string email;
    int64_t expiry_ms;
    Employer employer;  // Of a ticket.
  };
  using Passes = std::map<std::string, Pass>;

  Response start(const Form& form);
  Response verify(const Form& form);
  Response confirm(const Form& form);
  Response ask_for_employer(const std::string& email, const std::vector<Employer>& employers);
  Response offer(const std::string& email, const Employer& employer);

  Pass new_pass(const std::string& email, const Employer& employer = {}) const;
  const Pass* find_valid(const Passes& passes, const std::string& key) const;
  // These need the lock.
  void forget_revoked();
  std::vector<Computer> computers_of(const std::string& email, const Employer& employer);

  const core::Clock& clock_;
  Devices& devices_;
  std::mutex mutex_;
  Mailer mailer_;
  std::map<std::string, std::vector<Employer>> employers_;
  Passes codes_;
  Passes selections_;
  Passes tickets_;
  std::vector<Computer> computers_;
};

}  // namespace vemlar::testserver
