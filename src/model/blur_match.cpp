// Which windows the blur list names.

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "core/text.h"
#include "core/url_host.h"
#include "model/blur.h"

namespace vemlar::blur {
namespace {

bool is_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

// Unicode's full lower-case mapping, without a language's own rules.
std::string lower(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
    }
    return out;
  }
  std::u16string wide;
  for (std::string_view rest = text; !rest.empty();) {
    const char32_t c = core::pop_scalar(rest);
    if (c > 0xffff) {
      wide += static_cast<char16_t>(0xd7c0 + (c >> 10));
      wide += static_cast<char16_t>(0xdc00 | (c & 0x3ff));
    } else {
      wide += static_cast<char16_t>(c);
    }
  }
  std::u16string lowered(wide.size() * 3 + 4, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()),
                                      wide.data(), static_cast<int32_t>(wide.size()), "", &status);
  if (U_FAILURE(status)) return std::string(text);
  lowered.resize(static_cast<size_t>(length));
  std::string out(static_cast<size_t>(length) * 3, '\0');
  int32_t written = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &written, lowered.data(), length,
              &status);
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<size_t>(written));
  return out;
}

std::string_view trim_space(std::string_view text) { return core::trim_if(text, is_space); }

bool same_app(const std::vector<std::string>& names, const std::string& key) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& name) { return app_key(name) == key; });
}

bool holds(const std::vector<std::string>& entries, std::string_view text) {
  return std::find(entries.begin(), entries.end(), text) != entries.end();
}

// Keys of application names.
constexpr auto kBrowserNames = std::to_array<std::string_view>({
    "safari", "chrome", "google chrome", "chromium", "firefox", "msedge", "microsoft edge",
    "brave", "brave browser", "opera", "vivaldi", "arc", "waterfox", "librewolf", "tor browser",
    "duckduckgo", "zen", "zen browser", "orion",
    // Names that Linux desktops give: desktop files and window classes.
    "firefox esr", "firefox-esr", "brave web browser", "brave-browser", "google-chrome",
    "chromium-browser", "microsoft-edge", "vivaldi-stable"});

// Beginnings of reverse-domain ids (macOS bundles and Flatpak applications).
constexpr auto kBrowserIdPrefixes = std::to_array<std::string_view>({
    "com.apple.safari", "com.google.chrome", "org.chromium.", "org.mozilla.",
    "com.microsoft.edgemac", "com.brave.browser", "com.operasoftware.opera", "com.vivaldi.vivaldi",
    "company.thebrowser.", "com.duckduckgo.", "org.torproject.", "com.kagi.kagimacos",
    // Flatpak.
    "com.microsoft.edge", "com.opera.opera", "io.gitlab.librewolf-community", "net.waterfox.",
    "app.zen_browser.", "org.gnome.epiphany", "com.github.micahflee.torbrowser-launcher",
    "net.mullvad.mullvadbrowser"});

// Desktop-file ids of browsers packaged for Linux, compared whole.
constexpr auto kBrowserDesktopIds = std::to_array<std::string_view>({
    "firefox", "firefox-esr", "chromium", "chromium-browser", "google-chrome",
    "google-chrome-stable", "google-chrome-beta", "google-chrome-unstable", "brave-browser",
    "microsoft-edge", "microsoft-edge-stable", "microsoft-edge-beta", "vivaldi-stable", "opera",
    "librewolf", "waterfox", "torbrowser", "epiphany", "org.gnome.epiphany"});

template <size_t N>
bool one_of(const std::array<std::string_view, N>& table, std::string_view text) {
  return std::find(table.begin(), table.end(), text) != table.end();
}

}  // namespace

std::string app_key(std::string_view name) {
  std::string visible;
  visible.reserve(name.size());
  for (std::string_view rest = name; !rest.empty();) {
    const std::string_view before = rest;
    const char32_t c = core::pop_scalar(rest);
    if (!core::is_invisible_mark(c)) visible += before.substr(0, before.size() - rest.size());
  }
  const std::string key = lower(trim_space(core::to_valid_utf8(visible)));
  return std::string(core::first_scalars(key, 512));
}

bool is_browser(std::string_view app_name, const std::optional<std::string>& bundle_id) {
  if (one_of(kBrowserNames, app_key(app_name))) return true;
  if (!bundle_id || bundle_id->empty()) return false;
  std::string id = *bundle_id;
  std::transform(id.begin(), id.end(), id.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; });
  if (std::any_of(kBrowserIdPrefixes.begin(), kBrowserIdPrefixes.end(),
                  [&](std::string_view prefix) { return id.starts_with(prefix); })) {
    return true;
  }
  if (id.ends_with(".desktop")) id.resize(id.size() - 8);
  return one_of(kBrowserDesktopIds, id);
}

std::optional<std::string> host_of(std::string_view address) {
  auto host = core::url_host(address);
  if (!host || host->empty()) return std::nullopt;
  std::transform(host->begin(), host->end(), host->begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; });
  return host;
}

std::optional<std::string> should_blur(const BlurList& list,
                                       const std::optional<std::string>& app_name,
                                       const std::optional<std::string>& host,
                                       const std::optional<std::string>& title, bool browser) {
  if (list.everything) return "custom";
  const auto reasons = list.reasons();

  if (app_name) {
    if (const std::string key = app_key(*app_name); !key.empty()) {
      if (same_app(list.except.apps, key)) return std::nullopt;
      for (const auto& reason : reasons) {
        if (same_app(list.groups.at(reason).apps, key)) return reason;
      }
    }
  }

  if (host) {
    std::string site = lower(trim_space(*host));
    if (site.starts_with("www.")) site.erase(0, 4);
    if (!site.empty()) {
      // Every suffix of two labels or more, longest first.
      const size_t labels = static_cast<size_t>(std::count(site.begin(), site.end(), '.')) + 1;
      size_t start = 0;
      for (size_t tried = 0; tried + 2 <= labels; ++tried) {
        const std::string_view suffix = std::string_view(site).substr(start);
        if (holds(list.except.domains, suffix)) return std::nullopt;
        for (const auto& reason : reasons) {
          if (holds(list.groups.at(reason).domains, suffix)) return reason;
        }
        start = site.find('.', start) + 1;
      }
      return std::nullopt;
    }
  }

  if (title && browser && !list.groups.empty()) {
    const std::string lowered = lower(*title);
    if (!lowered.empty()) {
      for (const auto& reason : reasons) {
        const auto& words = list.groups.at(reason).titles;
        if (std::any_of(words.begin(), words.end(), [&](const std::string& word) {
              return lowered.find(word) != lowered.npos;
            })) {
          return reason;
        }
      }
    }
  }
  return std::nullopt;
}

std::vector<std::optional<uint8_t>> window_reasons(const BlurList& list,
                                                   const std::vector<screen::ScreenWindow>& windows,
                                                   const std::optional<std::string>& front_app,
                                                   const std::optional<std::string>& host) {
  const auto reasons = list.reasons();
  std::optional<std::string> front_key;
  if (front_app) {
    if (std::string key = app_key(*front_app); !key.empty()) front_key = std::move(key);
  }
  std::vector<std::optional<uint8_t>> numbers;
  numbers.reserve(windows.size());
  bool host_given = false;
  for (const auto& window : windows) {
    std::optional<std::string> own_host;
    if (!host_given && front_key && app_key(window.app_name) == *front_key) {
      own_host = host;
      host_given = true;
    }
    const auto reason = should_blur(list, window.app_name, own_host, window.title,
                                    is_browser(window.app_name, window.bundle_id));
    std::optional<uint8_t> number;
    if (reason) {
      const auto place = std::find(reasons.begin(), reasons.end(), *reason);
      number = static_cast<uint8_t>(std::min<ptrdiff_t>(place - reasons.begin() + 1, 255));
    }
    numbers.push_back(number);
  }
  return numbers;
}

}  // namespace vemlar::blur
