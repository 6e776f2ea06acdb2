#include "platform/linux/xdg_login_item.h"

#include <vector>

#include <fmt/core.h>
#include <glib.h>

#include "core/identity.h"
#include "core/text.h"
#include "platform/data_dir.h"
#include "platform/linux/glib_ptr.h"

namespace vemlar::platform {
namespace {

namespace fs = std::filesystem;
using KeyFilePtr = CPtr<GKeyFile, g_key_file_unref>;

constexpr char kGroup[] = "Desktop Entry";

auto failure(std::errc reason) { return core::fail(std::make_error_code(reason)); }

std::string file_name(std::string_view extension) {
  return std::string(core::kAppId) + std::string(extension);
}

core::IoResult<fs::path> autostart_entry_path() {
  const auto config = xdg_base_dir("XDG_CONFIG_HOME", ".config");
  if (!config) return failure(std::errc::no_such_file_or_directory);
  return *config / "autostart" / file_name(".desktop");
}

struct File {
  fs::path path;
  std::string_view bytes;
};

// The desktop finds the icon by the entry's Icon key, and the hicolor theme is the one that every
// icon theme falls back on.
core::IoResult<std::vector<File>> desktop_files(const DesktopIcons& icons, std::string_view entry) {
  const auto data = xdg_base_dir("XDG_DATA_HOME", ".local/share");
  if (!data) return failure(std::errc::no_such_file_or_directory);
  const fs::path theme = *data / "icons/hicolor";
  std::vector<File> files;
  for (const auto& [size, png] : icons.pngs) {
    files.push_back({theme / fmt::format("{0}x{0}", size) / "apps" / file_name(".png"), png});
  }
  files.push_back({theme / "scalable/apps" / file_name(".svg"), icons.svg});
  // Last, so that a desktop that notices the entry finds its icon.
  files.push_back({*data / "applications" / file_name(".desktop"), entry});
  return files;
}

// The rules of the Exec key. GKeyFile adds the escapes that every value has on top of them.
std::string quote_argument(std::string_view argument) {
  std::string quoted = "\"";
  for (const char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + '"';
}

// StartupWMClass ties the windows, whose X class is the product name, to this entry.
std::string entry_text(const std::string& command_line) {
  const std::string name(core::kProductName);
  const KeyFilePtr entry(g_key_file_new());
  g_key_file_set_string(entry.get(), kGroup, "Type", "Application");
  g_key_file_set_string(entry.get(), kGroup, "Name", name.c_str());
  g_key_file_set_string(entry.get(), kGroup, "Exec", command_line.c_str());
  g_key_file_set_string(entry.get(), kGroup, "Icon", std::string(core::kAppId).c_str());
  g_key_file_set_string(entry.get(), kGroup, "StartupWMClass", name.c_str());
  g_key_file_set_string(entry.get(), kGroup, "Terminal", "false");
  g_key_file_set_string(entry.get(), kGroup, "X-GNOME-UsesNotifications", "true");
  return GStringPtr(g_key_file_to_data(entry.get(), nullptr, nullptr)).get();
}

bool entry_runs(const std::string& text, const std::string& command_line) {
  const KeyFilePtr entry(g_key_file_new());
  if (!g_key_file_load_from_data(entry.get(), text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) {
    return false;
  }
  const auto is = [&](const char* key, std::string_view expected) {
    const GStringPtr value(g_key_file_get_string(entry.get(), kGroup, key, nullptr));
    return value && value.get() == expected;
  };
  return is("Exec", command_line) && !is("Hidden", "true") &&
         !is("X-GNOME-Autostart-enabled", "false");
}

core::IoResult<void> as_result(const std::error_code& error) {
  if (error) return core::fail(error);
  return {};
}

}  // namespace

core::IoResult<bool> XdgLoginItem::enabled() const {
  const auto text =
      autostart_entry_path().and_then([](const fs::path& path) { return core::read_file(path); });
  if (!text && text.error() == std::errc::no_such_file_or_directory) return false;
  VEMLAR_TRY(text);
  const auto line = command_line();
  VEMLAR_TRY(line);
  if (!entry_runs(*text, *line)) return false;

  const std::string entry = entry_text(*line);
  const auto files = desktop_files(icons_, entry);
  VEMLAR_TRY(files);
  for (const File& file : *files) {
    const auto bytes = core::read_file(file.path);
    if (!bytes && bytes.error() == std::errc::no_such_file_or_directory) return false;
    VEMLAR_TRY(bytes);
    if (*bytes != file.bytes) return false;
  }
  return true;
}

core::IoResult<void> XdgLoginItem::set_enabled(bool enabled) {
  const auto autostart = autostart_entry_path();
  VEMLAR_TRY(autostart);
  const auto line = enabled ? command_line() : core::IoResult<std::string>();
  VEMLAR_TRY(line);
  const std::string entry = entry_text(*line);
  auto files = desktop_files(icons_, entry);
  // With nowhere to put them there can be none to remove.
  if (!enabled && !files) files.emplace();
  VEMLAR_TRY(files);
  files->push_back({*autostart, entry});

  std::error_code error;
  if (!enabled) {
    // The autostart entry first: whatever else stays behind, the program no longer starts.
    std::error_code first;
    for (auto file = files->rbegin(); file != files->rend(); ++file) {
      fs::remove(file->path, error);
      if (!first) first = error;
    }
    return as_result(first);
  }
  for (const File& file : *files) {
    fs::create_directories(file.path.parent_path(), error);
    VEMLAR_TRY(as_result(error));
    VEMLAR_TRY(core::write_file_atomically(file.path, file.bytes));
  }
  return {};
}

core::IoResult<std::string> XdgLoginItem::command_line() const {
  const auto program = computer_.executable_path();
  if (!program || !core::is_valid_utf8(program->native())) {
    return failure(std::errc::invalid_argument);
  }
  // GLib looks for the program before it turns "%%" back into "%", and would not find it.
  return (program->native().contains('%') ? "env " : "") + quote_argument(program->native());
}

}  // namespace vemlar::platform
