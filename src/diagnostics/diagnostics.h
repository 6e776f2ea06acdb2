#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "platform/computer.h"

// Problems worth telling the server about wait as small files in the diagnostics directory. Safe on
// any thread. Nothing here fails: a report that cannot be written is lost.
namespace vemlar::diagnostics {

inline constexpr std::string_view kLogName = "diagnostics.log";  // In the data directory.
inline constexpr std::string_view kMarkerName = "running.json";  // Among the reports, but not one.

enum class Kind { Panic, Crash, Error };

struct Report {
  std::string id;
  Kind kind = Kind::Error;
  std::string occurred_at;
  std::string agent_version;
  std::string os;
  std::string os_version;
  std::string message;
  std::string detail;
  std::optional<std::string> attachment;

  static constexpr auto json_record() {
    return json::record(
        json::field("id", &Report::id), json::field("kind", &Report::kind),
        json::field("occurredAt", &Report::occurred_at),
        json::field("agentVersion", &Report::agent_version), json::field("os", &Report::os),
        json::field("osVersion", &Report::os_version), json::field("message", &Report::message),
        json::field("detail", &Report::detail), json::field("attachment", &Report::attachment));
  }
};

// What a report is made from. The texts are masked and cut to length on their way to the disk.
struct Problem {
  Kind kind = Kind::Error;
  std::string os_version;
  std::string message;
  std::string detail;
  std::optional<std::string> attachment;
};

// The diagnostics directory, which is what `dir` means below.
[[nodiscard]] std::filesystem::path directory(const std::filesystem::path& data_dir);

// Keeps the newest twenty reports. An error is left out while one with its message is pending.
void record(const std::filesystem::path& dir, const core::Clock& clock, const Problem& problem);

// Records an error with the tail of the log attached.
void report_error(const std::filesystem::path& data_dir, const core::Clock& clock,
                  const platform::Computer& computer, std::string message, std::string detail);

// The error of an agent that runs but does not record.
void dormant(const std::filesystem::path& data_dir, const core::Clock& clock,
             const platform::Computer& computer, std::string_view reason, std::string_view detail);

// Oldest first. Deletes the files that cannot be read.
[[nodiscard]] std::vector<Report> pending(const std::filesystem::path& dir);

// The ids may come from the server: one that could name any other file is skipped.
void forget(const std::filesystem::path& dir, const std::vector<std::string>& ids);

// Oldest first.
[[nodiscard]] std::vector<std::filesystem::path> report_files(const std::filesystem::path& dir);

// Masks the user's name in home-folder paths, and e-mail addresses.
[[nodiscard]] std::string scrub(std::string_view text);
[[nodiscard]] std::string clip(std::string_view text, size_t max_characters);

[[nodiscard]] std::string os_version(const platform::Computer& computer);

// The last 120 lines of the log.
[[nodiscard]] std::optional<std::string> log_tail(const std::filesystem::path& data_dir);

// RFC 3339, or the plain number for a time that has no such form.
[[nodiscard]] std::string clock(int64_t unix_s);

}  // namespace vemlar::diagnostics

template <>
struct vemlar::core::json::Codec<vemlar::diagnostics::Kind> {
  static Result<diagnostics::Kind> read(const Value& value);
  static void write(diagnostics::Kind kind, std::string& out);
};
