#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/json.h"
#include "platform/computer.h"

// How a start learns that the run before it ended badly, even one that died without running any
// more of its own code: a marker that only a clean exit removes, and the number of the fatal signal
// if one was caught. Nothing here fails.
namespace vemlar::diagnostics {

// "running.json". Times are Unix seconds.
struct Marker {
  int64_t started_at = 0;
  int64_t alive_at = 0;
  std::string version;

  bool operator==(const Marker&) const = default;

  static constexpr auto json_record() {
    return json::record(json::field("started_at", &Marker::started_at),
                        json::field("alive_at", &Marker::alive_at),
                        json::field("version", &Marker::version));
  }
};

// `dir` is the diagnostics directory.
void write_marker(const std::filesystem::path& dir, const Marker& marker);
[[nodiscard]] std::optional<Marker> read_marker(const std::filesystem::path& dir);

// The three steps of a start, in this order and on the main thread.

// From now on every panic, and every exception that ends the process, writes a report.
void install_panic_hook(const std::filesystem::path& data_dir, const platform::Computer& computer);
// Reports a previous run that vanished while the computer stayed up, then marks this one.
void begin_run(const std::filesystem::path& data_dir, const core::Clock& clock,
               const platform::Computer& computer);
// From now on a fatal signal leaves its number in "last-signal".
void watch_signals(const std::filesystem::path& data_dir);

// The heartbeat. Never brings back a marker that clean_exit has removed.
void still_alive(const std::filesystem::path& data_dir, const core::Clock& clock);

void clean_exit(const std::filesystem::path& data_dir);

}  // namespace vemlar::diagnostics
