#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "model/screen.h"

namespace vemlar::blur {

// What is blurred for one reason.
struct BlurGroup {
  std::vector<std::string> apps;
  std::vector<std::string> domains;
  std::vector<std::string> titles;  // Words looked for in window titles.

  bool operator==(const BlurGroup&) const = default;
};

// What is never blurred.
struct BlurExcept {
  std::vector<std::string> apps;
  std::vector<std::string> domains;

  bool operator==(const BlurExcept&) const = default;
};

// The windows that the organisation never wants readable in a picture.
struct BlurList {
  uint64_t revision = 0;
  std::map<std::string, BlurGroup> groups;  // By the name of the reason.
  BlurExcept except;
  bool everything = false;  // Stands in for a list that could not be read.

  // The group names in reason order: "chat", "work_chat", "social" and "custom" where present, then
  // the others by name. A reason's number is its 1-based place here.
  [[nodiscard]] std::vector<std::string> reasons() const;
  // None for 0 or a number past the last reason.
  [[nodiscard]] std::optional<std::string> reason_numbered(uint8_t number) const;
  // What the person is shown: "everything" for a list that could not be read, else the reasons.
  [[nodiscard]] std::vector<std::string> shown_groups() const;

  // The "blur" member of a consent answer. Nothing when it is absent or null; a list that obscures
  // everything when it cannot be read, so that an unreadable policy never shows a window.
  [[nodiscard]] static std::optional<BlurList> from_wire(const std::optional<json::Value>& value);

  bool operator==(const BlurList&) const = default;
};

// How applications are compared: without invisible marks and surrounding white space, in lower case,
// at most 512 characters.
[[nodiscard]] std::string app_key(std::string_view name);

// Whether an application (by its name, else its desktop or bundle id) is a web browser.
[[nodiscard]] bool is_browser(std::string_view app_name, const std::optional<std::string>& bundle_id);

// The lower-case host of a web address; none when it is not an absolute URL with a host.
[[nodiscard]] std::optional<std::string> host_of(std::string_view address);

// The reason a window is blurred for, or none. Its application decides first, then its page host
// when one is known, and only then its title (for browsers).
[[nodiscard]] std::optional<std::string> should_blur(const BlurList& list,
                                                     const std::optional<std::string>& app_name,
                                                     const std::optional<std::string>& host,
                                                     const std::optional<std::string>& title,
                                                     bool browser);

// The reason number of every window, front to back. The page host belongs to the front window of
// the front application only. A reason past the 255th counts as the 255th, so it is still blurred.
[[nodiscard]] std::vector<std::optional<uint8_t>> window_reasons(
    const BlurList& list, const std::vector<screen::ScreenWindow>& windows,
    const std::optional<std::string>& front_app, const std::optional<std::string>& host);

// A reason as it may go on the wire: itself when it is 1 to 32 of a-z, 0-9 and _, else "custom".
[[nodiscard]] std::string safe_reason(std::string_view reason);

}  // namespace vemlar::blur
