#include "enrol/enrol_step.h"

#include <utility>

namespace vemlar::enrol {
namespace {

using OrgInfo = PersonInfo;  // A name and nothing else, likewise.

struct Computers {
  uint32_t limit = 0;
  std::vector<SignedInComputer> signed_in;

  static constexpr auto json_record() {
    return json::record(json::defaulted("limit", &Computers::limit),
                        json::defaulted("signedIn", &Computers::signed_in))
        .or_array();
  }
};

struct VerifyResponse {
  std::string ticket;
  PersonInfo person;
  std::optional<OrgInfo> org;
  Notice notice;
  std::vector<OfferedScope> scopes;
  std::optional<Computers> computers;

  static constexpr auto json_record() {
    return json::record(json::field("ticket", &VerifyResponse::ticket),
                        json::field("person", &VerifyResponse::person),
                        json::field("org", &VerifyResponse::org),
                        json::field("notice", &VerifyResponse::notice),
                        json::field("scopes", &VerifyResponse::scopes),
                        json::field("computers", &VerifyResponse::computers));
  }
};

EnrolOffer offer_from(VerifyResponse answer) {
  Computers computers = std::move(answer.computers).value_or(Computers());
  return {.ticket = std::move(answer.ticket),
          .name = std::move(answer.person.name),
          .org = answer.org.value_or(OrgInfo()).name,
          .notice = std::move(answer.notice),
          .scopes = std::move(answer.scopes),
          .computers = std::move(computers.signed_in),
          .computer_limit = computers.limit};
}

}  // namespace

json::Result<EnrolStep> read_step(std::string_view answer) {
  const json::Result<json::Value> value = json::parse(answer, json::RepeatedKeys::FailWhenRead);
  if (!value) return core::fail(value.error());
  if (value->contains("ticket")) return json::from_value<VerifyResponse>(*value).map(offer_from);
  return json::from_value<EnrolChoice>(*value);
}

}  // namespace vemlar::enrol

void vemlar::core::json::Codec<vemlar::enrol::EnrolStep>::write(const enrol::EnrolStep& step,
                                                                std::string& out) {
  std::visit([&](const auto& record) { out += json::write(record); }, step);
}
