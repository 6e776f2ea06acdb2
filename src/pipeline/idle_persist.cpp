#include "pipeline/idle_persist.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "core/files.h"
#include "core/log.h"

namespace vemlar::idle::persist {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMostBytes = 4 * 1024 * 1024;

struct SavedCut {
  int64_t bucket_start_ms = 0;
  int64_t at_ms = 0;
  std::string app_name;
  std::optional<std::string> app_id;
  int64_t ms = 0;

  static constexpr auto json_record() {
    using T = SavedCut;
    return json::record(json::field("bucketStartMs", &T::bucket_start_ms),
                        json::field("atMs", &T::at_ms), json::field("appName", &T::app_name),
                        json::field("appId", &T::app_id), json::field("ms", &T::ms))
        .with_nulls();
  }
};

struct Saved {
  int64_t start_ms = 0;
  int64_t last_tick_ms = 0;
  bool locked = false;
  std::vector<SavedCut> cuts;

  static constexpr auto json_record() {
    using T = Saved;
    return json::record(json::field("startMs", &T::start_ms),
                        json::field("lastTickMs", &T::last_tick_ms),
                        json::defaulted("locked", &T::locked), json::defaulted("cuts", &T::cuts));
  }
};

fs::path temporary_of(const fs::path& file) { return fs::path(file.string() + ".tmp"); }

core::IoResult<void> write_through_temporary(const fs::path& file, std::string_view text) {
  const fs::path temporary = temporary_of(file);
  auto written = [&]() -> core::IoResult<void> {
    const auto out = core::open_file(temporary, O_WRONLY | O_CREAT | O_TRUNC);
    if (!out) return core::fail(out.error());
    // A file left by an earlier run keeps its mode through O_TRUNC.
    if (fchmod(out->get(), 0600) != 0) return core::fail(core::last_os_error());
    VEMLAR_TRY(core::write_all(*out, text));
    if (TEMP_FAILURE_RETRY(fsync(out->get())) != 0) return core::fail(core::last_os_error());
    if (std::rename(temporary.c_str(), file.c_str()) != 0) return core::fail(core::last_os_error());
    return {};
  }();
  if (!written) core::discard_file(temporary);
  return written;
}

}  // namespace

void OnceDir::set(fs::path dir) {
  const std::lock_guard lock(mutex_);
  if (!dir_) dir_ = std::move(dir);
}

std::optional<fs::path> OnceDir::get() const {
  const std::lock_guard lock(mutex_);
  return dir_;
}

void set_dir(const fs::path& dir) { DIR.set(dir); }

std::string to_text(const Open& open) {
  Saved saved{.start_ms = open.start_ms, .last_tick_ms = open.last_tick_ms, .locked = open.locked};
  saved.cuts.reserve(open.cuts.size());
  for (const Cut& cut : open.cuts) {
    saved.cuts.push_back(
        {cut.bucket_start_ms, cut.at_ms, cut.app_name, cut.bundle_id, cut.total_ms});
  }
  return json::write(saved);
}

std::optional<Open> from_text(std::string_view text) {
  // Stricter than the usual reader: a key given twice, listed or not, spoils the file.
  const auto saved = json::parse(text, json::RepeatedKeys::Fail).and_then(json::from_value<Saved>);
  if (!saved) return std::nullopt;
  Open open{.cuts = {},
            .start_ms = saved->start_ms,
            .last_tick_ms = saved->last_tick_ms,
            .locked = saved->locked};
  open.cuts.reserve(saved->cuts.size());
  for (const SavedCut& cut : saved->cuts) {
    open.cuts.push_back(Cut{.app_name = cut.app_name,
                            .bundle_id = cut.app_id,
                            .url = std::nullopt,
                            .bucket_start_ms = cut.bucket_start_ms,
                            .at_ms = cut.at_ms,
                            .total_ms = cut.ms});
  }
  return open;
}

void save(const fs::path& dir, const Open& open) {
  const auto written = write_through_temporary(dir / kFileName, to_text(open));
  if (!written) core::log("could not save the open idle stretch: {}", written.error().message());
}

std::optional<Open> take(const fs::path& dir) {
  const fs::path file = dir / kFileName;
  const auto text = core::read_file(file, kMostBytes);
  core::discard_file(temporary_of(file));  // Left by a save that did not finish.
  if (!text) {
    if (text.error() != std::errc::no_such_file_or_directory) core::discard_file(file);
    return std::nullopt;
  }
  core::discard_file(file);
  return from_text(*text);
}

void discard(const fs::path& dir) {
  core::discard_file(dir / kFileName);
  DISCARDED = true;
}

}  // namespace vemlar::idle::persist
