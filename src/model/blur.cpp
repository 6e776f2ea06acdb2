#include "model/blur.h"

#include <array>
#include <string_view>

namespace vemlar::blur {

namespace {

constexpr std::array<std::string_view, 4> kLeadingReasons = {"chat", "work_chat", "social",
                                                             "custom"};

bool is_leading(const std::string& name) {
  for (const auto leading : kLeadingReasons) {
    if (name == leading) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> BlurList::reasons() const {
  std::vector<std::string> out;
  out.reserve(groups.size());
  for (const auto leading : kLeadingReasons) {
    if (auto it = groups.find(std::string(leading)); it != groups.end()) out.push_back(it->first);
  }
  for (const auto& [name, group] : groups) {
    if (!is_leading(name)) out.push_back(name);
  }
  return out;
}

std::optional<std::string> BlurList::reason_numbered(uint8_t number) const {
  if (number == 0) return std::nullopt;
  auto all = reasons();
  if (number > all.size()) return std::nullopt;
  return std::move(all[number - 1]);
}

std::vector<std::string> BlurList::shown_groups() const {
  if (everything) return {"everything"};
  return reasons();
}

std::string safe_reason(std::string_view reason) {
  const bool plain =
      reason.find_first_not_of("0123456789_abcdefghijklmnopqrstuvwxyz") == reason.npos;
  return std::string(plain && !reason.empty() && reason.size() <= 32 ? reason : "custom");
}

}  // namespace vemlar::blur

namespace vemlar::blur {
namespace {

// The wire forms. Every key may be left out, none may be null, and each record may also come as an
// array of its values in this order.
struct GroupWire {
  std::vector<std::string> apps;
  std::vector<std::string> domains;
  std::vector<std::string> titles;

  static constexpr auto json_record() {
    return json::record(json::defaulted("apps", &GroupWire::apps),
                        json::defaulted("domains", &GroupWire::domains),
                        json::defaulted("titles", &GroupWire::titles))
        .or_array();
  }
};

struct ExceptWire {
  std::vector<std::string> apps;
  std::vector<std::string> domains;

  static constexpr auto json_record() {
    return json::record(json::defaulted("apps", &ExceptWire::apps),
                        json::defaulted("domains", &ExceptWire::domains))
        .or_array();
  }
};

struct ListWire {
  uint64_t revision = 0;
  json::Value groups = json::Value::object();
  ExceptWire except;

  static constexpr auto json_record() {
    return json::record(json::defaulted("revision", &ListWire::revision),
                        json::defaulted("groups", &ListWire::groups),
                        json::defaulted("except", &ListWire::except))
        .or_array();
  }
};

std::optional<BlurList> read_list(const json::Value& value) {
  const auto wire = json::from_value<ListWire>(value);
  if (!wire || !wire->groups.is_object()) return std::nullopt;
  BlurList list{.revision = wire->revision,
                .except = {.apps = wire->except.apps, .domains = wire->except.domains}};
  for (const auto& [name, member] : wire->groups.items()) {
    auto group = json::from_value<GroupWire>(member);
    if (!group) return std::nullopt;
    list.groups[name] = {.apps = std::move(group->apps),
                         .domains = std::move(group->domains),
                         .titles = std::move(group->titles)};
  }
  return list;
}

}  // namespace

std::optional<BlurList> BlurList::from_wire(const std::optional<json::Value>& value) {
  if (!value || value->is_null()) return std::nullopt;
  if (auto list = read_list(*value)) return list;
  return BlurList{.everything = true};
}

}  // namespace vemlar::blur
