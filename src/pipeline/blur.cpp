#include "pipeline/blur.h"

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
