#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"
#include "upload/notice.h"

// What the server answers to a right code, as the web window receives it.
namespace vemlar::enrol {

struct PersonInfo {
  std::string name;

  static constexpr auto json_record() {
    return json::record(json::field("name", &PersonInfo::name)).or_array();
  }
};

struct OfferedScope {
  std::string scope;
  std::string label;

  static constexpr auto json_record() {
    return json::record(json::field("scope", &OfferedScope::scope),
                        json::field("label", &OfferedScope::label))
        .or_array();
  }
};

struct SignedInComputer {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> platform;
  std::optional<std::string> last_used_at;

  static constexpr auto json_record() {
    return json::record(json::field("id", &SignedInComputer::id),
                        json::field("name", &SignedInComputer::name),
                        json::field("platform", &SignedInComputer::platform),
                        json::field("lastUsedAt", &SignedInComputer::last_used_at))
        .or_array()
        .with_nulls();
  }
};

struct EnrolOffer {
  std::string ticket;
  std::string name;
  std::string org;
  Notice notice;
  std::vector<OfferedScope> scopes;
  std::vector<SignedInComputer> computers;
  uint32_t computer_limit = 0;

  static constexpr auto json_record() {
    return json::record(
        json::field("ticket", &EnrolOffer::ticket), json::field("name", &EnrolOffer::name),
        json::field("org", &EnrolOffer::org), json::field("notice", &EnrolOffer::notice),
        json::field("scopes", &EnrolOffer::scopes),
        json::field("computers", &EnrolOffer::computers),
        json::field("computerLimit", &EnrolOffer::computer_limit));
  }
};

struct Employer {
  int64_t org_id = 0;
  std::string name;

  static constexpr auto json_record() {
    return json::record(json::field("orgId", &Employer::org_id),
                        json::field("name", &Employer::name))
        .or_array();
  }
};

// The address belongs to several organisations; `selection` goes back with the one chosen.
struct EnrolChoice {
  PersonInfo person;
  std::vector<Employer> organisations;
  std::string selection;

  static constexpr auto json_record() {
    return json::record(json::field("person", &EnrolChoice::person),
                        json::field("organisations", &EnrolChoice::organisations),
                        json::defaulted("selection", &EnrolChoice::selection))
        .or_array();
  }
};

// Written without a tag: only the offer has a "ticket".
using EnrolStep = std::variant<EnrolOffer, EnrolChoice>;

[[nodiscard]] json::Result<EnrolStep> read_step(std::string_view answer);

}  // namespace vemlar::enrol

template <>
struct vemlar::core::json::Codec<vemlar::enrol::EnrolStep> {
  static void write(const enrol::EnrolStep& step, std::string& out);
};
