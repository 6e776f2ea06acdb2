#include "pipeline/browser.h"

#include <curl/curl.h>
#include <idn2.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include <fmt/core.h>

#include "core/text.h"

namespace vemlar::browser {
namespace {

using namespace std::chrono_literals;

constexpr size_t kMaxRawBytes = 8192;
constexpr size_t kMaxCleanBytes = 2048;
constexpr auto kQuietWait = 1000ms;
// A browser that has just been asked to show its pages takes a moment to build them.
constexpr auto kAccessWait = 5000ms;

std::string lower_ascii(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return lower;
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  return std::ranges::any_of(prefixes, [&](std::string_view p) { return text.starts_with(p); });
}

// WHATWG's "C0 control or space", which a URL parser strips from both ends.
bool is_c0_or_space(char32_t c) { return c <= 0x20; }
bool is_unwanted_at_end(char32_t c) { return is_c0_or_space(c) || core::is_white_space(c); }

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// The path percent-encode set of the URL Standard, less '?' and '#', which end the path first.
bool needs_escape_in_path(unsigned char c) {
  return c < 0x21 || c > 0x7e || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' ||
         c == '}';
}

bool is_single_dot(std::string_view segment) {
  return segment == "." || lower_ascii(segment) == "%2e";
}
bool is_double_dot(std::string_view segment) {
  const std::string lower = lower_ascii(segment);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// The path with its dot segments resolved and the bytes escaped that the URL Standard escapes.
std::string clean_path(std::string_view raw) {
  std::vector<std::string> segments;
  // A special URL's path always begins with a slash, which the authority took.
  while (!raw.empty()) {
    raw.remove_prefix(1);  // The slash (or backslash) before this segment.
    const size_t end = raw.find_first_of("/\\");
    const std::string_view segment = raw.substr(0, end);
    const bool last = end == std::string_view::npos;
    raw = last ? std::string_view() : raw.substr(end);
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      std::string escaped;
      for (const char c : segment) {
        const auto byte = static_cast<unsigned char>(c);
        if (needs_escape_in_path(byte)) {
          escaped += fmt::format("%{:02X}", byte);
        } else {
          escaped += c;
        }
      }
      segments.push_back(std::move(escaped));
    }
  }
  std::string path;
  for (const std::string& segment : segments) path += "/" + segment;
  return path.empty() ? "/" : path;
}

// The host in the form the URL Standard serialises it: IDNA to ASCII, lower case, IPv4 in dotted
// decimal and IPv6 compressed. None when it is not a valid host.
std::optional<std::string> clean_host(std::string_view raw) {
  if (raw.empty()) return std::nullopt;
  std::string host(raw);
  if (!host.starts_with('[')) {
    // Percent escapes in a host stand for its bytes.
    std::string decoded;
    for (size_t i = 0; i < host.size(); ++i) {
      if (host[i] == '%' && i + 2 < host.size() &&
          std::isxdigit(static_cast<unsigned char>(host[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(host[i + 2]))) {
        decoded += static_cast<char>(std::stoi(host.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        decoded += host[i];
      }
    }
    if (!core::is_valid_utf8(decoded)) return std::nullopt;
    if (decoded.find('\0') != std::string::npos) return std::nullopt;
    const bool ascii =
        std::ranges::all_of(decoded, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
      host = lower_ascii(decoded);
    } else {
      char* converted = nullptr;
      if (idn2_to_ascii_8z(decoded.c_str(), &converted, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT) !=
          IDN2_OK) {
        return std::nullopt;
      }
      host = lower_ascii(converted);
      idn2_free(converted);
    }
    // The forbidden domain code points of the URL Standard.
    constexpr std::string_view kForbidden = " #%/:<>?@[\\]^|\x7f";
    if (host.find_first_of(kForbidden) != std::string::npos ||
        std::ranges::any_of(host, [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
      return std::nullopt;
    }
  }
  // curl knows IPv4 in its many spellings and IPv6.
  CURLU* const url = curl_url();
  if (url == nullptr) return std::nullopt;
  const std::string whole = "http://" + host + "/";
  std::optional<std::string> result;
  char* parsed = nullptr;
  if (curl_url_set(url, CURLUPART_URL, whole.c_str(), 0) == CURLUE_OK &&
      curl_url_get(url, CURLUPART_HOST, &parsed, 0) == CURLUE_OK) {
    result = lower_ascii(parsed);
    curl_free(parsed);
  }
  curl_url_cleanup(url);
  if (result && result->empty()) return std::nullopt;
  return result;
}

bool valid_port(std::string_view port) {
  if (!std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; })) return false;
  const size_t first = port.find_first_not_of('0');
  return first == std::string_view::npos ||
         (port.size() - first <= 5 && std::stoul(std::string(port.substr(first))) <= 65535);
}

// Family of the front window's application, and its clock.
std::atomic<int64_t>* back_off_for(BackOffs& back_offs, const platform::AppWindow& window) {
  if (!window.app_id) return nullptr;
  return back_offs.of(browser_kind_for_bundle_id(*window.app_id));
}

}  // namespace

BrowserKind browser_kind_for_bundle_id(std::string_view id) {
  const std::string lower = lower_ascii(id);
  if (lower == "com.apple.safari" || lower.starts_with("com.apple.safaritechnologypreview")) {
    return BrowserKind::Safari;
  }
  if (starts_with_any(
          lower, {"com.google.chrome", "com.microsoft.edgemac", "com.brave.browser",
                  "com.vivaldi.vivaldi", "com.operasoftware.opera",
                  // Linux desktop files and Flatpak applications.
                  "chromium", "org.chromium.chromium", "google-chrome", "microsoft-edge",
                  "com.microsoft.edge", "brave-browser", "vivaldi", "opera", "com.opera.opera"})) {
    return BrowserKind::Chromium;
  }
  if (starts_with_any(lower, {"firefox", "org.mozilla.firefox"})) return BrowserKind::Firefox;
  return BrowserKind::Other;
}

std::atomic<int64_t>* BackOffs::of(BrowserKind kind) {
  switch (kind) {
    case BrowserKind::Chromium:
      return &chromium;
    case BrowserKind::Firefox:
      return &firefox;
    case BrowserKind::Safari:
    case BrowserKind::Other:
      break;
  }
  return nullptr;
}

std::optional<std::string> sanitise_page_url(std::string_view raw) {
  if (raw.size() > kMaxRawBytes) return std::nullopt;
  const std::string_view trimmed = core::trim_if(raw, is_unwanted_at_end);
  std::string text;
  for (const char c : trimmed) {
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  }

  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  const std::string scheme = lower_ascii(std::string_view(text).substr(0, colon));
  if (!std::ranges::all_of(scheme, is_scheme_char)) return std::nullopt;
  if (scheme != "http" && scheme != "https") return std::nullopt;

  // Special URLs skip any run of slashes and backslashes before the authority.
  std::string_view rest = std::string_view(text).substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  const size_t authority_end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  const std::string_view path = rest.substr(0, rest.find_first_of("?#"));

  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  const size_t bracket = authority.rfind(']');
  const size_t port_colon = authority.rfind(':');
  if (port_colon != std::string_view::npos &&
      (bracket == std::string_view::npos || port_colon > bracket)) {
    if (!valid_port(authority.substr(port_colon + 1))) return std::nullopt;
    host = authority.substr(0, port_colon);
  }
  const auto clean = clean_host(host);
  if (!clean) return std::nullopt;

  std::string url = scheme + "://" + *clean + clean_path(path);
  if (url.size() > kMaxCleanBytes) return scheme + "://" + *clean + "/";
  return url;
}

namespace atspi {

std::optional<std::string> foreground_browser_url(platform::Windows& windows,
                                                  platform::Browsers& browsers,
                                                  const core::Clock& clock, BackOffs& back_offs) {
  const auto front = windows.front();
  if (!front) return std::nullopt;
  std::atomic<int64_t>* const until = back_off_for(back_offs, *front);
  if (until == nullptr) return std::nullopt;
  if (clock.wall_ms() < until->load()) return std::nullopt;

  auto address = browsers.page_address(front->pid.value_or(-1), front->title.value_or(""),
                                       kQuietWait, platform::Patience::Once);
  if (address) return std::move(*address);
  switch (address.error()) {
    case platform::PageError::NoDocument:
      until->store(clock.wall_ms() + kNoDocumentBackOffMs);
      break;
    case platform::PageError::NoBus:
      until->store(clock.wall_ms() + kNoBusBackOffMs);
      break;
    case platform::PageError::TimedOut:
      break;
  }
  return std::nullopt;
}

std::vector<BrowserAccess> request_access_all(platform::Windows& windows,
                                              platform::Browsers& browsers, BackOffs& back_offs) {
  browsers.enable_accessibility();
  std::vector<BrowserAccess> rows;
  for (const platform::AppWindow& app : windows.applications()) {
    std::atomic<int64_t>* const until = back_off_for(back_offs, app);
    if (until == nullptr) continue;
    const bool granted = browsers
                             .page_address(app.pid.value_or(-1), app.title.value_or(""),
                                           kAccessWait, platform::Patience::UntilShown)
                             .has_value();
    if (granted) until->store(0);
    rows.push_back(
        {.name = app.app_name.value_or(*app.app_id), .state = granted ? "granted" : "unanswered"});
  }
  return rows;
}

}  // namespace atspi

std::vector<BrowserAccess> request_browser_access(platform::Windows& windows,
                                                  platform::Browsers& browsers) {
  return atspi::request_access_all(windows, browsers);
}

}  // namespace vemlar::browser
