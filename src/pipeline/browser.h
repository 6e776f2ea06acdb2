#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "platform/browsers.h"
#include "platform/windows.h"

// The address of the page in the front browser tab, read through the desktop's accessibility bus.
namespace vemlar::browser {

enum class BrowserKind { Chromium, Firefox, Safari, Other };

// The family of a desktop-file or application id: Linux, Flatpak and macOS ids.
[[nodiscard]] BrowserKind browser_kind_for_bundle_id(std::string_view id);

// One row of the answer to the access request, for the web window.
struct BrowserAccess {
  std::string name;   // The browser's name, or its id when it has none.
  std::string state;  // "granted", "denied" or "unanswered".

  bool operator==(const BrowserAccess&) const = default;
  static constexpr auto json_record() {
    return core::json::record(core::json::field("name", &BrowserAccess::name),
                              core::json::field("state", &BrowserAccess::state));
  }
};

// An address fit to record: http or https, with the host and the path and nothing else (no user,
// password, port, query or fragment). None for anything else.
[[nodiscard]] std::optional<std::string> sanitise_page_url(std::string_view raw);

// Until when, in Unix ms, the quiet reader leaves each family alone. Loaded and stored whole.
struct BackOffs {
  std::atomic<int64_t> chromium{0};
  std::atomic<int64_t> firefox{0};

  // Null for a family that is never asked.
  [[nodiscard]] std::atomic<int64_t>* of(BrowserKind kind);
};

// The process's own.
inline BackOffs BACKOFF;

inline constexpr int64_t kNoDocumentBackOffMs = 60'000;
inline constexpr int64_t kNoBusBackOffMs = 300'000;

namespace atspi {

// The raw address of the front browser's page, or none; blocks for at most about a second.
[[nodiscard]] std::optional<std::string> foreground_browser_url(platform::Windows& windows,
                                                                platform::Browsers& browsers,
                                                                const core::Clock& clock,
                                                                BackOffs& back_offs = BACKOFF);

// Turns accessibility on and asks every running browser for its page: "granted" for each that
// answers, "unanswered" for the others.
[[nodiscard]] std::vector<BrowserAccess> request_access_all(platform::Windows& windows,
                                                            platform::Browsers& browsers,
                                                            BackOffs& back_offs = BACKOFF);

}  // namespace atspi

// What the permissions dialog calls, on the blocking pool.
[[nodiscard]] std::vector<BrowserAccess> request_browser_access(platform::Windows& windows,
                                                                platform::Browsers& browsers);

}  // namespace vemlar::browser
