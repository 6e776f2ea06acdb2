#include "remote/clipboard.h"

#include <utility>

namespace vemlar::remote::clipboard {

Clipboard::Clipboard(platform::Clipboard& desk) : desk_(desk), last_change_(desk.change_count()) {}

void Clipboard::put(std::string text) {
  desk_.set_text(std::move(text));
  last_change_ = desk_.change_count();
}

std::optional<std::string> Clipboard::changed() {
  const uint64_t now = desk_.change_count();
  if (now == last_change_) return std::nullopt;
  last_change_ = now;
  // The desktop announces our own write late, so it is known by our owning the clipboard.
  if (desk_.owned()) return std::nullopt;
  auto text = desk_.text();
  if (!text || text->empty()) return std::nullopt;
  return text;
}

}  // namespace vemlar::remote::clipboard
