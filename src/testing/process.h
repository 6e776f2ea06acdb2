#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/sandbox.h"

namespace vemlar::test {

// One of the project's own programs, which are all built into the same folder.
[[nodiscard]] std::string program_path(std::string_view name);

// For child programs: recurses until the thread has no stack left.
void overflow_stack();

// The memory a process holds now (VmRSS), in KiB; nothing when it cannot be read.
[[nodiscard]] std::optional<int64_t> resident_kib(pid_t pid);

// Whether a process's resident memory tells what it keeps. The address sanitizer holds freed
// memory in quarantine and never gives it back, so under it a bound on memory measures the
// sanitizer, not the program.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kResidentMemoryIsMeasured = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kResidentMemoryIsMeasured = false;
#else
inline constexpr bool kResidentMemoryIsMeasured = true;
#endif
#else
inline constexpr bool kResidentMemoryIsMeasured = true;
#endif

// The names of its threads now.
[[nodiscard]] std::vector<std::string> thread_names(pid_t pid);

// A child process, killed with all it started when this object or the test's process goes.
class Process {
 public:
  // Changes to the test's own environment; nothing unsets a variable.
  using Environment = std::map<std::string, std::optional<std::string>>;

  explicit Process(const std::vector<std::string>& arguments, const Environment& environment = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] bool running();
  // The processes it started, those that have ended but are not reaped included.
  [[nodiscard]] std::vector<pid_t> children() const;
  void signal(int number);

  // The exit code, or minus the signal that ended it; nothing when it does not end.
  std::optional<int> wait();

  // Its standard output and standard error so far.
  [[nodiscard]] std::string output() const;
  // False when it ends, or stays silent for too long, without having printed `text`.
  [[nodiscard]] bool wait_for_output(std::string_view text);

 private:
  TempDir dir_;
  pid_t pid_;
  std::optional<int> status_;
};

}  // namespace vemlar::test
