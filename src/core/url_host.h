#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vemlar::core {

// The host of an absolute URL as the WHATWG URL Standard parses it (the way browsers do): a domain
// in its ASCII form, a dotted IPv4 address, a bracketed IPv6 address, or the opaque host of a
// scheme that browsers do not know. An empty host (as in "file:///etc") is the empty text.
// None when the text is not an absolute URL, or is one without a host ("mailto:a@b").
[[nodiscard]] std::optional<std::string> url_host(std::string_view url);

}  // namespace vemlar::core
