#include "diagnostics/diagnostics.h"

#include <algorithm>
#include <array>
#include <deque>
#include <tuple>

#include <fmt/format.h>

#include "core/files.h"
#include "core/identity.h"
#include "core/saturating.h"
#include "core/text.h"
#include "core/time_format.h"
#include "core/uuid.h"

namespace vemlar::diagnostics {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 3> kKindNames = {"panic", "crash", "error"};

constexpr size_t kMaxReports = 20;
constexpr size_t kMaxOsVersion = 40;
constexpr size_t kMaxMessage = 300;
constexpr size_t kMaxDetail = 60'000;
constexpr size_t kMaxAttachment = 200'000;
constexpr size_t kTailLines = 120;

std::string mask_home_folders(std::string_view text) {
  constexpr std::array<std::string_view, 3> kHomes = {"/Users/", "\\Users\\", "/home/"};
  std::string masked;
  while (!text.empty()) {
    const auto home = std::ranges::find_if(kHomes, [&](auto h) { return text.starts_with(h); });
    if (home == kHomes.end()) {
      masked += text.front();
      text.remove_prefix(1);
    } else {
      masked.append(*home).append("~");
      text.remove_prefix(std::min(text.size(), text.find_first_of("\"'/\\\n", home->size())));
    }
  }
  return masked;
}

std::string mask_addresses(std::string_view text) {
  const auto in_address = [](char c) { return core::is_ascii_alphanumeric_or(c, "%+-._"); };
  std::string masked;
  size_t copied = 0;
  for (size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
    size_t begin = at;
    while (begin > copied && in_address(text[begin - 1])) --begin;
    size_t end = at + 1;
    while (end < text.size() && in_address(text[end])) ++end;
    while (text[end - 1] == '.') --end;
    if (begin == at || !text.substr(at, end - at).contains('.')) continue;
    masked.append(text.substr(copied, begin - copied)).append("<address>");
    copied = end;
  }
  return masked.append(text.substr(copied));
}

std::string one_line(std::string_view text) {
  std::string line;
  for (auto word = core::pop_word(text); !word.empty(); word = core::pop_word(text)) {
    line.append(line.empty() ? "" : " ").append(word);
  }
  return line;
}

std::string clip_front(std::string_view text, size_t max_characters) {
  for (size_t count = core::count_scalars(text); count > max_characters; --count) {
    core::pop_scalar(text);
  }
  return std::string(text);
}

Report make_report(const Problem& problem, int64_t now_ms) {
  Report report{.id = core::Uuid::v7(now_ms).to_string(),
                .kind = problem.kind,
                .occurred_at = core::format_rfc3339(now_ms).value_or(""),
                .agent_version = std::string(core::kAgentVersion),
                .os = std::string(core::kPlatformName),
                .os_version = clip(problem.os_version, kMaxOsVersion),
                .message = clip(one_line(scrub(problem.message)), kMaxMessage),
                .detail = clip(scrub(problem.detail), kMaxDetail)};
  if (problem.attachment)
    report.attachment = clip_front(scrub(*problem.attachment), kMaxAttachment);
  return report;
}

bool is_repeated_error(const fs::path& dir, const Report& report) {
  return report.kind == Kind::Error && std::ranges::any_of(pending(dir), [&](const Report& other) {
           return other.kind == Kind::Error && other.message == report.message;
         });
}

}  // namespace

fs::path directory(const fs::path& data_dir) { return data_dir / "diagnostics"; }

void record(const fs::path& dir, const core::Clock& clock, const Problem& problem) {
  const Report report = make_report(problem, clock.wall_ms());
  if (is_repeated_error(dir, report) || !core::create_private_directory(dir)) return;
  std::ignore = core::write_file_atomically(dir / (report.id + ".json"), json::write(report));

  const std::vector<fs::path> files = report_files(dir);
  for (size_t i = 0; i + kMaxReports < files.size(); ++i) core::discard_file(files[i]);
}

void report_error(const fs::path& data_dir, const core::Clock& clock,
                  const platform::Computer& computer, std::string message, std::string detail) {
  record(directory(data_dir), clock,
         {.kind = Kind::Error,
          .os_version = os_version(computer),
          .message = std::move(message),
          .detail = std::move(detail),
          .attachment = log_tail(data_dir)});
}

void dormant(const fs::path& data_dir, const core::Clock& clock, const platform::Computer& computer,
             std::string_view reason, std::string_view detail) {
  report_error(data_dir, clock, computer,
               fmt::format("Vemlar is running but not recording: {}", reason),
               fmt::format("{}\n{}", reason, detail));
}

std::vector<Report> pending(const fs::path& dir) {
  std::vector<Report> reports;
  for (const fs::path& file : report_files(dir)) {
    if (auto report = json::read<Report>(core::read_file(file).value_or(""))) {
      reports.push_back(std::move(*report));
    } else {
      core::discard_file(file);
    }
  }
  return reports;
}

void forget(const fs::path& dir, const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    if (id.size() >= 8 && id.size() <= 64 &&
        std::ranges::all_of(id, [](char c) { return core::is_ascii_alphanumeric_or(c, "-"); })) {
      core::discard_file(dir / (id + ".json"));
    }
  }
}

std::vector<fs::path> report_files(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::directory_iterator entry(dir, error), end; entry != end; entry.increment(error)) {
    const fs::path& path = entry->path();
    if (path.extension() == ".json" && path.filename() != kMarkerName) files.push_back(path);
  }
  // The names are version 7 ids, which begin with their time.
  std::ranges::sort(files);
  return files;
}

std::string scrub(std::string_view text) { return mask_addresses(mask_home_folders(text)); }

std::string clip(std::string_view text, size_t max_characters) {
  return core::to_valid_utf8(core::first_scalars(text, max_characters));
}

std::string os_version(const platform::Computer& computer) {
  return clip(core::trim(computer.os_version()), kMaxOsVersion);
}

std::optional<std::string> log_tail(const fs::path& data_dir) {
  const auto log = core::read_file(data_dir / kLogName);
  if (!log || !core::is_valid_utf8(*log)) return std::nullopt;
  std::deque<std::string_view> lines;
  for (std::string_view rest = *log; !rest.empty();) {
    const bool ended = rest.contains('\n');
    std::string_view line = core::pop_field(rest, '\n');
    if (ended && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lines.size() > kTailLines) lines.pop_front();
  }
  std::string tail = fmt::format("{}", fmt::join(lines, "\n"));
  if (tail.empty()) return std::nullopt;
  return tail;
}

std::string clock(int64_t unix_s) {
  return core::format_rfc3339(core::saturating_mul(unix_s, 1000)).value_or(std::to_string(unix_s));
}

}  // namespace vemlar::diagnostics

namespace vemlar::core::json {

using diagnostics::Kind;
using diagnostics::kKindNames;

Result<Kind> Codec<Kind>::read(const Value& value) {
  const Result<std::string> name = from_value<std::string>(value);
  if (!name) return fail(name.error());
  const auto found = std::ranges::find(kKindNames, *name);
  if (found == kKindNames.end()) return fail(Error{ErrorKind::BadValue});
  return static_cast<Kind>(found - kKindNames.begin());
}

void Codec<Kind>::write(Kind kind, std::string& out) {
  Codec<std::string_view>::write(kKindNames[static_cast<size_t>(kind)], out);
}

}  // namespace vemlar::core::json
