#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/uuid.h"
#include "testserver/devices.h"
#include "testserver/enrolment.h"

namespace vemlar::testserver {

// "/v1/devices/consent": what each computer's person has granted, and what the organisation asks.
// GET answers the state; POST grants, withdraws or acknowledges the notice, and answers the state.
class Consent {
 public:
  struct Pending {
    std::string scope;
    std::string label;
  };

  struct State {
    std::vector<std::string> granted;
    std::vector<Pending> pending = {};
    std::string notice_version = "1";
    std::string basis = "consent";
    std::optional<bool> read = {};
    // Answer members that replace those made from the rest, such as {"apiVersion": "v2"}.
    json::Value fields = json::Value::object();
  };

  Consent(Devices& devices, Enrolment& enrolment);

  // A computer starts with what its person accepted at enrolment.
  [[nodiscard]] State state(const core::Uuid& device);
  void set(const core::Uuid& device, State state);
  void update(const core::Uuid& device, const std::function<void(State&)>& change);

  // Members of every answer, beneath those that a computer's state sets.
  void set_defaults(json::Value fields);

  // What each GET asked, oldest first.
  [[nodiscard]] std::vector<std::string> queries(const core::Uuid& device);

 private:
  // These need the lock.
  State& state_of(const core::Uuid& device);
  json::Value answer_of(const State& state) const;

  Response read(const Request& request, const Device& device);
  Response change(const Request& request, const Device& device);

  Enrolment& enrolment_;
  std::mutex mutex_;
  std::map<core::Uuid, State> states_;
  std::map<core::Uuid, std::vector<std::string>> queries_;
  json::Value defaults_ = json::Value::object();
};

}  // namespace vemlar::testserver
