#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "pipeline/idle.h"

// "idle.json": the open idle stretch, kept so that a restart does not lose it.
namespace vemlar::idle::persist {

inline constexpr std::string_view kFileName = "idle.json";

// A folder that is set once and then stays.
class OnceDir {
 public:
  // The first call wins; later ones change nothing.
  void set(std::filesystem::path dir);
  [[nodiscard]] std::optional<std::filesystem::path> get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> dir_;
};

// Where "idle.json" lives: the application data folder, once start-up has said so.
inline OnceDir DIR;

// Raised by a sign-out: the capture loop drops its open stretch at its next tick.
inline std::atomic<bool> DISCARDED = false;

void set_dir(const std::filesystem::path& dir);

// Writes the stretch through a temporary file and a rename, readable by its owner alone. A failure
// is printed and leaves the previous file in place.
void save(const std::filesystem::path& dir, const Open& open);

// The kept stretch, and the file deleted; none when there is none or it cannot be read.
[[nodiscard]] std::optional<Open> take(const std::filesystem::path& dir);

// Forgets the kept stretch, on disk and in the running loop.
void discard(const std::filesystem::path& dir);

// The file's text, and back. Page addresses are not kept.
[[nodiscard]] std::string to_text(const Open& open);
[[nodiscard]] std::optional<Open> from_text(std::string_view text);

}  // namespace vemlar::idle::persist
