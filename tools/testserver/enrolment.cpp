#include "testserver/enrolment.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include <fmt/core.h>

#include "core/random.h"

namespace vemlar::testserver {

// The members of all three requests.
struct Enrolment::Form {
  std::string email;
  std::string code;
  std::optional<std::string> selection;
  std::optional<int64_t> org_id;
  std::string ticket;
  std::vector<std::string> accepted_scopes;
  std::string hostname;
  std::string platform;
  std::optional<core::Uuid> replace;

  static constexpr auto json_record() {
    return json::record(
        json::defaulted("email", &Form::email), json::defaulted("code", &Form::code),
        json::field("selection", &Form::selection), json::field("orgId", &Form::org_id),
        json::defaulted("ticket", &Form::ticket),
        json::defaulted("acceptedScopes", &Form::accepted_scopes),
        json::defaulted("hostname", &Form::hostname), json::defaulted("platform", &Form::platform),
        json::field("replace", &Form::replace));
  }
};

namespace {

json::Value person(const std::string& email) {
  return {{"name", email.substr(0, email.find('@'))}};
}

json::Value notice() {
  return {{"version", "1"},
          {"text", "While you are clocked in, your employer records what you allow below."},
          {"retentionDays", 90},
          {"basis", "consent"}};
}

json::Value offered_scopes() {
  return {{{"scope", "idle_activity_level"}, {"label", "Whether you are active"}},
          {{"scope", "active_app_name"}, {"label", "The application in front"}},
          {{"scope", "screenshots"}, {"label", "Screenshots"}}};
}

}  // namespace

Enrolment::Enrolment(Server& server, Devices& devices) : clock_(server.clock()), devices_(devices) {
  for (const auto& [path, step] : {std::pair("/v1/enrol/start", &Enrolment::start),
                                   std::pair("/v1/enrol/verify", &Enrolment::verify),
                                   std::pair("/v1/enrol/confirm", &Enrolment::confirm)}) {
    server.route("POST", path, [this, step = step](const Request& request) {
      const auto form = json::read<Form>(request.body);
      if (!form) return refusal(400, text(form.error()));
      std::lock_guard lock(mutex_);
      return (this->*step)(*form);
    });
  }
}

void Enrolment::set_employers(const std::string& email, std::vector<Employer> employers) {
  std::lock_guard lock(mutex_);
  employers_[email] = std::move(employers);
}

void Enrolment::set_mailer(Mailer mailer) {
  std::lock_guard lock(mutex_);
  mailer_ = std::move(mailer);
}

std::string Enrolment::code_for(const std::string& email) {
  std::lock_guard lock(mutex_);
  for (const auto& [code, pass] : codes_) {
    if (pass.email == email) return code;
  }
  return {};
}

std::vector<Enrolment::Computer> Enrolment::computers() {
  std::lock_guard lock(mutex_);
  forget_revoked();
  return computers_;
}

void Enrolment::restore(Computer computer) {
  std::lock_guard lock(mutex_);
  computers_.push_back(std::move(computer));
}

// A computer that signed out, or was signed out, gives its person's slot back.
void Enrolment::forget_revoked() {
  std::erase_if(computers_,
                [&](const Computer& each) { return !devices_.is_enrolled(each.device_id); });
}

Response Enrolment::start(const Form& form) {
  if (form.email.empty()) return refusal(400, "no address");
  std::erase_if(codes_, [&](const auto& entry) { return entry.second.email == form.email; });
  std::string code;
  do {
    code = fmt::format("{:06}", core::random_u64() % 1'000'000);
  } while (!codes_.emplace(code, new_pass(form.email)).second);
  if (mailer_) mailer_(form.email, code);
  return json_response(json::Value::object());
}

Response Enrolment::verify(const Form& form) {
  Passes& passes = form.selection ? selections_ : codes_;
  const std::string key = form.selection.value_or(form.code);
  const Pass* const pass = find_valid(passes, key);
  if (pass == nullptr || (!form.selection && pass->email != form.email)) {
    return refusal(401, "wrong or expired");
  }
  const std::string email = pass->email;
  std::vector<Employer> employers = employers_.try_emplace(email, 1).first->second;
  if (form.org_id) {
    std::erase_if(employers, [&](const Employer& each) { return each.org_id != *form.org_id; });
  }
  if (employers.empty()) return refusal(403, "You do not work for that organisation.");
  passes.erase(key);
  return employers.size() > 1 ? ask_for_employer(email, employers) : offer(email, employers[0]);
}

Response Enrolment::confirm(const Form& form) {
  const Pass* const ticket = find_valid(tickets_, form.ticket);
  if (ticket == nullptr) return refusal(401, "wrong or expired");
  std::vector<Computer> theirs = computers_of(ticket->email, ticket->employer);
  const auto replaced = [&](const Computer& each) { return each.device_id == form.replace; };
  if (form.replace && std::erase_if(theirs, replaced) == 0) return refusal(404, "no such computer");
  if (theirs.size() >= ticket->employer.computer_limit) return refusal(409, "too many computers");

  if (form.replace) devices_.revoke(*form.replace);
  std::erase_if(computers_, replaced);
  const Device device = devices_.enrol(ticket->employer.tenant_id);
  computers_.push_back({device.id, ticket->email, ticket->employer.org_id, form.hostname,
                        form.platform, form.accepted_scopes});
  tickets_.erase(form.ticket);
  return json_response(json::to_value(device));
}

Response Enrolment::ask_for_employer(const std::string& email,
                                     const std::vector<Employer>& employers) {
  json::Value organisations = json::Value::array();
  for (const Employer& each : employers) {
    organisations.push_back({{"orgId", each.org_id}, {"name", each.name}});
  }
  const std::string selection = random_secret();
  selections_[selection] = new_pass(email);
  return json_response(
      {{"person", person(email)}, {"organisations", organisations}, {"selection", selection}});
}

Response Enrolment::offer(const std::string& email, const Employer& employer) {
  json::Value signed_in = json::Value::array();
  for (const Computer& each : computers_of(email, employer)) {
    signed_in.push_back(
        {{"id", each.device_id.to_string()}, {"name", each.hostname}, {"platform", each.platform}});
  }
  const std::string ticket = random_secret();
  tickets_[ticket] = new_pass(email, employer);
  return json_response(
      {{"ticket", ticket},
       {"person", person(email)},
       {"org", {{"name", employer.name}}},
       {"notice", notice()},
       {"scopes", offered_scopes()},
       {"computers", {{"limit", employer.computer_limit}, {"signedIn", signed_in}}}});
}

Enrolment::Pass Enrolment::new_pass(const std::string& email, const Employer& employer) const {
  return {email, clock_.wall_ms() + kLifetime.count(), employer};
}

const Enrolment::Pass* Enrolment::find_valid(const Passes& passes, const std::string& key) const {
  const auto found = passes.find(key);
  if (found == passes.end() || clock_.wall_ms() >= found->second.expiry_ms) return nullptr;
  return &found->second;
}

std::vector<Enrolment::Computer> Enrolment::computers_of(const std::string& email,
                                                         const Employer& employer) {
  forget_revoked();
  std::vector<Computer> theirs;
  std::copy_if(
      computers_.begin(), computers_.end(), std::back_inserter(theirs),
      [&](const Computer& each) { return each.email == email && each.org_id == employer.org_id; });
  return theirs;
}

}  // namespace vemlar::testserver
