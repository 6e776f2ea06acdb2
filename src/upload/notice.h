#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace vemlar::enrol {

// The organisation's word on what is recorded, on which basis and for how long. It comes with the
// enrolment offer and with every consent answer.
struct Notice {
  std::string version;
  std::string text;
  std::optional<uint32_t> retention_days;
  std::optional<uint32_t> platform_days;
  std::optional<std::string> basis;
  std::optional<bool> read;
  std::optional<std::string> edition;
  std::optional<std::string> effective;
  std::vector<std::string> whats_new;

  static constexpr auto json_record() {
    return json::record(json::field("version", &Notice::version),
                        json::field("text", &Notice::text),
                        json::field("retentionDays", &Notice::retention_days),
                        json::field("platformDays", &Notice::platform_days),
                        json::field("basis", &Notice::basis), json::field("read", &Notice::read),
                        json::field("edition", &Notice::edition),
                        json::field("effective", &Notice::effective),
                        json::defaulted("whatsNew", &Notice::whats_new))
        .or_array()
        .with_nulls();
  }
};

}  // namespace vemlar::enrol
