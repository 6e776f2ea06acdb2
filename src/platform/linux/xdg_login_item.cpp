#include "platform/linux/xdg_login_item.h"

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

core::IoResult<fs::path> entry_path() {
  const auto config = xdg_base_dir("XDG_CONFIG_HOME", ".config");
  if (!config) return failure(std::errc::no_such_file_or_directory);
  return *config / "autostart" / (std::string(core::kAppId) + ".desktop");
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

std::string entry_text(const std::string& command_line) {
  const KeyFilePtr entry(g_key_file_new());
  g_key_file_set_string(entry.get(), kGroup, "Type", "Application");
  g_key_file_set_string(entry.get(), kGroup, "Name", std::string(core::kProductName).c_str());
  g_key_file_set_string(entry.get(), kGroup, "Exec", command_line.c_str());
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
      entry_path().and_then([](const fs::path& path) { return core::read_file(path); });
  if (!text && text.error() == std::errc::no_such_file_or_directory) return false;
  VEMLAR_TRY(text);
  return command_line().map([&](const std::string& line) { return entry_runs(*text, line); });
}

core::IoResult<void> XdgLoginItem::set_enabled(bool enabled) {
  const auto path = entry_path();
  VEMLAR_TRY(path);
  std::error_code error;
  if (!enabled) {
    fs::remove(*path, error);
    return as_result(error);
  }
  const auto line = command_line();
  VEMLAR_TRY(line);
  fs::create_directories(path->parent_path(), error);
  VEMLAR_TRY(as_result(error));
  return core::write_file_atomically(*path, entry_text(*line));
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
