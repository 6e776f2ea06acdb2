#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pipeline/label.h"
#include "platform/power_state.h"
#include "platform/text_reader.h"

namespace vemlar::capture::label {

// The most lines of text a label reads.
inline constexpr size_t kMaxLines = 200;

// The label of a screenshot's JPEG, or none: when the computer saves power or runs hot no text is
// read, and a picture that cannot be read gets none either. Blocking.
[[nodiscard]] std::optional<Label> read(std::string_view jpeg,
                                        const std::optional<std::string>& app_name,
                                        const std::optional<std::string>& host,
                                        platform::PowerState& power, platform::TextReader& reader);

}  // namespace vemlar::capture::label
