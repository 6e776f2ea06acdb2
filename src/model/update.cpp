#include "model/update.h"

#include <array>

#include "core/text.h"

namespace vemlar::update {
namespace {

// False unless both are versions.
bool is_older(std::string_view version, const std::optional<std::string>& than) {
  const std::optional<Version> ours = parse(version);
  return ours && than && ours < parse(*than);
}

}  // namespace

std::optional<Version> parse(std::string_view text) {
  text = core::trim(text);
  text = text.substr(0, text.find_first_of("-+"));
  if (text.ends_with('.')) return std::nullopt;
  Version version;
  for (uint32_t* part : {&version.major, &version.minor, &version.patch}) {
    const auto number = core::parse_integer<uint32_t>(core::pop_field(text, '.'));
    if (!number) return std::nullopt;
    *part = *number;
    if (text.empty()) return version;
  }
  return std::nullopt;
}

UpdateRequirement UpdateRequirement::evaluate(std::optional<std::string> minimum,
                                              std::optional<std::string> latest,
                                              std::optional<std::string> download_url) {
  const bool required = is_older(core::kAgentVersion, minimum);
  const bool available = !required && is_older(core::kAgentVersion, latest);
  std::optional<std::string> target;
  if (available) target = latest;
  if (required) target = !latest || is_older(*latest, minimum) ? minimum : latest;
  return {.required = required,
          .minimum = std::move(minimum),
          .available = available,
          .latest = std::move(latest),
          .download_url = std::move(download_url),
          .target = std::move(target)};
}

std::string UpdateRequirement::body() const { return json::write(*this); }

SharedUpdate shared() { return {}; }

UpdateRequirement read(const SharedUpdate& update) { return update.get(); }

std::string_view text(InstallSource source) {
  constexpr std::array<std::string_view, 4> kWords = {"store", "windows", "macos", "other"};
  return kWords[static_cast<size_t>(source)];
}

}  // namespace vemlar::update
