#pragma once

#include <atomic>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/identity.h"
#include "core/json.h"
#include "core/shared.h"

// Whether the server wants a newer agent. Nothing here downloads or installs one.
namespace vemlar::update {

struct Version {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;

  auto operator<=>(const Version&) const = default;
};

// One to three numbers with points between them. What follows a "-" or "+" is ignored.
[[nodiscard]] std::optional<Version> parse(std::string_view text);

// The server's three texts are kept as they came, valid or not.
struct UpdateRequirement {
  bool required = false;
  std::string current{core::kAgentVersion};
  std::optional<std::string> minimum;
  bool available = false;  // Never together with `required`.
  std::optional<std::string> latest;
  std::optional<std::string> download_url;
  std::optional<int64_t> checked_at_ms;
  std::optional<std::string> target;  // The version to ask the person to install.

  // Leaves `checked_at_ms` to the caller.
  [[nodiscard]] static UpdateRequirement evaluate(std::optional<std::string> minimum,
                                                  std::optional<std::string> latest,
                                                  std::optional<std::string> download_url);

  // As the windows get it.
  [[nodiscard]] std::string body() const;

  static constexpr auto json_record() {
    using Self = UpdateRequirement;
    return json::record(
               json::field("required", &Self::required), json::field("current", &Self::current),
               json::field("minimum", &Self::minimum), json::field("available", &Self::available),
               json::field("latest", &Self::latest),
               json::field("downloadUrl", &Self::download_url),
               json::field("checkedAtMs", &Self::checked_at_ms),
               json::field("target", &Self::target))
        .with_nulls();
  }
};

using SharedUpdate = core::Shared<UpdateRequirement>;

[[nodiscard]] SharedUpdate shared();
[[nodiscard]] UpdateRequirement read(const SharedUpdate& update);

// When the person last asked for a check, in Unix milliseconds; 0 when they never did.
inline std::atomic<int64_t> LAST_CHECK_MS = 0;

enum class InstallSource { Store, Windows, Macos, Other };

inline constexpr InstallSource kInstallSource = InstallSource::Other;

// The word that the windows know it by.
[[nodiscard]] std::string_view text(InstallSource source);

}  // namespace vemlar::update
