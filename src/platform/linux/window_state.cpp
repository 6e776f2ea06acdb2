#include "platform/linux/window_state.h"

#include <utility>

#include "core/files.h"
#include "core/log.h"

namespace vemlar::platform {
namespace {

constexpr const char* kFileName = ".window-state.json";

}  // namespace

WindowStateFile::WindowStateFile(std::optional<std::filesystem::path> dir) : dir_(std::move(dir)) {
  if (!dir_) return;
  const std::string text = core::read_file(*dir_ / kFileName).value_or("");
  if (auto entries = json::read<std::vector<Entry>>(text)) entries_ = std::move(*entries);
  std::erase_if(entries_, [](const Entry& entry) { return entry.width == 0 || entry.height == 0; });
}

std::optional<WindowStateFile::Entry> WindowStateFile::find(std::string_view label) const {
  for (const Entry& entry : entries_) {
    if (entry.label == label) return entry;
  }
  return std::nullopt;
}

void WindowStateFile::remember(const Entry& entry) {
  if (find(entry.label) == entry) return;
  std::erase_if(entries_, [&](const Entry& old) { return old.label == entry.label; });
  entries_.push_back(entry);
  changed_ = true;
}

void WindowStateFile::save() {
  if (!dir_ || !std::exchange(changed_, false)) return;
  if (const auto saved = core::write_file_atomically(*dir_ / kFileName, json::write(entries_));
      !saved) {
    core::log("could not save the window sizes: {}", saved.error().message());
  }
}

}  // namespace vemlar::platform
