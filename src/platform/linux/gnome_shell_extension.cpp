#include "platform/linux/gnome_shell_extension.h"

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "core/files.h"
#include "core/random.h"
#include "platform/data_dir.h"
#include "platform/linux/glib_ptr.h"

namespace vemlar::platform {
namespace fs = std::filesystem;
namespace {

constexpr size_t kLargestFile = 1024 * 1024;

core::UniqueFd open_folder_at(int parent, const char* name) {
  return core::UniqueFd(static_cast<int>(
      TEMP_FAILURE_RETRY(openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))));
}

// The extensions folder, made when missing. Its parents are the person's to arrange, links and
// all; the folder itself must be a real one of the person's.
core::Result<core::UniqueFd, ExtensionError> open_extensions(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder.parent_path(), error);
  if (error) return core::fail(ExtensionError::CannotCreate);
  const core::UniqueFd parent(static_cast<int>(
      TEMP_FAILURE_RETRY(open(folder.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))));
  if (parent.get() < 0) return core::fail(ExtensionError::CannotCreate);
  const std::string leaf = folder.filename().string();
  if (mkdirat(parent.get(), leaf.c_str(), 0755) != 0 && errno != EEXIST) {
    return core::fail(ExtensionError::CannotCreate);
  }
  core::UniqueFd opened = open_folder_at(parent.get(), leaf.c_str());
  if (opened.get() < 0) {
    return core::fail(errno == ELOOP || errno == ENOTDIR ? ExtensionError::NotOurs
                                                         : ExtensionError::CannotCreate);
  }
  struct stat status {};
  if (fstat(opened.get(), &status) != 0 || status.st_uid != geteuid()) {
    return core::fail(ExtensionError::NotOurs);
  }
  return opened;
}

std::optional<std::string> read_at(int folder, const std::string& name) {
  const core::UniqueFd file(static_cast<int>(
      TEMP_FAILURE_RETRY(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC))));
  if (file.get() < 0) return std::nullopt;
  struct stat status {};
  if (fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  std::string bytes;
  char buffer[8192];
  for (;;) {
    const ssize_t got = TEMP_FAILURE_RETRY(read(file.get(), buffer, sizeof buffer));
    if (got < 0) return std::nullopt;
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(got));
    if (bytes.size() > kLargestFile) return std::nullopt;
  }
}

std::vector<std::string> names_in(int folder) {
  std::vector<std::string> names;
  const int copy = fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return names;
  DIR* const listing = fdopendir(copy);
  if (listing == nullptr) {
    close(copy);
    return names;
  }
  rewinddir(listing);
  while (const dirent* entry = readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(listing);
  return names;
}

// Whether `uuid` is a real folder that holds these files and nothing else.
bool holds_exactly(int extensions, std::string_view uuid, std::span<const ExtensionFile> files) {
  const core::UniqueFd folder = open_folder_at(extensions, std::string(uuid).c_str());
  if (folder.get() < 0) return false;
  if (names_in(folder.get()).size() != files.size()) return false;
  for (const ExtensionFile& file : files) {
    if (read_at(folder.get(), std::string(file.name)) != file.bytes) return false;
  }
  return true;
}

// Removes what is at `name`, folders with what they hold, without following a link anywhere.
void remove_at(int parent, const std::string& name) {
  if (unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return;
  const core::UniqueFd folder = open_folder_at(parent, name.c_str());
  if (folder.get() < 0) return;
  for (const std::string& inside : names_in(folder.get())) remove_at(folder.get(), inside);
  std::ignore = unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

bool write_at(int folder, const ExtensionFile& file) {
  const std::string name(file.name);
  const core::UniqueFd out(static_cast<int>(TEMP_FAILURE_RETRY(
      openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644))));
  return out.get() >= 0 && core::write_all(out, file.bytes) && fsync(out.get()) == 0;
}

bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// The settings of GNOME Shell, when they are installed: asking GSettings for a schema that is not
// there ends the process.
GObjectPtr<GSettings> shell_settings() {
  GSettingsSchemaSource* const source = g_settings_schema_source_get_default();
  if (source == nullptr) return nullptr;
  const CPtr<GSettingsSchema, g_settings_schema_unref> schema(
      g_settings_schema_source_lookup(source, "org.gnome.shell", TRUE));
  if (!schema || !g_settings_schema_has_key(schema.get(), "enabled-extensions") ||
      !g_settings_schema_has_key(schema.get(), "disable-user-extensions")) {
    return nullptr;
  }
  return GObjectPtr<GSettings>(g_settings_new_full(schema.get(), nullptr, nullptr));
}

}  // namespace

std::string_view text(ExtensionError error) {
  switch (error) {
    case ExtensionError::NoDataFolder:
      return "no data folder to install the extension in";
    case ExtensionError::CannotCreate:
      return "the extensions folder cannot be made";
    case ExtensionError::NotOurs:
      return "the extensions folder is a link or not the person's own";
    case ExtensionError::CannotWrite:
      return "the extension could not be written";
    case ExtensionError::NoShellSettings:
      return "GNOME Shell's settings are not installed";
  }
  return "the extension could not be installed";
}

core::Result<fs::path, ExtensionError> user_extensions_dir() {
  const auto data = xdg_base_dir("XDG_DATA_HOME", ".local/share");
  if (!data) return core::fail(ExtensionError::NoDataFolder);
  return *data / "gnome-shell" / "extensions";
}

core::Result<Installed, ExtensionError> write_extension(const fs::path& extensions,
                                                        std::string_view uuid,
                                                        std::span<const ExtensionFile> files) {
  if (!plain_name(uuid)) return core::fail(ExtensionError::CannotWrite);
  for (const ExtensionFile& file : files) {
    if (!plain_name(file.name)) return core::fail(ExtensionError::CannotWrite);
  }
  const auto folder = open_extensions(extensions);
  if (!folder) return core::fail(folder.error());
  const int parent = folder->get();
  // What a start that ended half-way left behind.
  const std::string leftover = fmt::format(".{}.", uuid);
  for (const std::string& name : names_in(parent)) {
    if (name.starts_with(leftover)) remove_at(parent, name);
  }
  if (holds_exactly(parent, uuid, files)) return Installed::Unchanged;

  // Made whole under a name that is not its uuid, which the shell does not load, then put in place
  // at once.
  std::string staging;
  for (int attempt = 0;; ++attempt) {
    staging = fmt::format(".{}.{:016x}", uuid, core::random_u64());
    if (mkdirat(parent, staging.c_str(), 0755) == 0) break;
    if (errno != EEXIST || attempt == 8) return core::fail(ExtensionError::CannotWrite);
  }
  bool written = false;
  {
    const core::UniqueFd made = open_folder_at(parent, staging.c_str());
    written = made.get() >= 0;
    for (const ExtensionFile& file : files) written = written && write_at(made.get(), file);
    written = written && fsync(made.get()) == 0;
  }
  const std::string target(uuid);
  if (written) {
    // Swapped with what is there, folder, file or link alike, and that then removed; or moved in
    // where nothing is.
    written = renameat2(parent, staging.c_str(), parent, target.c_str(), RENAME_EXCHANGE) == 0 ||
              (errno == ENOENT &&
               renameat2(parent, staging.c_str(), parent, target.c_str(), RENAME_NOREPLACE) == 0);
  }
  remove_at(parent, staging);
  if (!written) return core::fail(ExtensionError::CannotWrite);
  std::ignore = fsync(parent);
  return Installed::Written;
}

core::Result<void, ExtensionError> enable_extension(std::string_view uuid) {
  const GObjectPtr<GSettings> settings = shell_settings();
  if (!settings) return core::fail(ExtensionError::NoShellSettings);
  CPtr<char*, g_strfreev> enabled(g_settings_get_strv(settings.get(), "enabled-extensions"));
  std::vector<const char*> list;
  for (char** item = enabled.get(); *item != nullptr; ++item) {
    if (*item == uuid) return {};
    list.push_back(*item);
  }
  const std::string added(uuid);
  list.push_back(added.c_str());
  list.push_back(nullptr);
  if (!g_settings_set_strv(settings.get(), "enabled-extensions", list.data())) {
    return core::fail(ExtensionError::CannotWrite);
  }
  g_settings_sync();
  return {};
}

bool user_extensions_switched_off() {
  const GObjectPtr<GSettings> settings = shell_settings();
  return settings && g_settings_get_boolean(settings.get(), "disable-user-extensions") != FALSE;
}

}  // namespace vemlar::platform
