#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Not `testing`, which would hide the namespace of GoogleTest.
namespace vemlar::test {

// A new folder, removed with all it holds.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(const std::filesystem::path& name) const {
    return path_ / name;
  }

 private:
  std::filesystem::path path_;
};

// Sets (or, given nothing, unsets) an environment variable for as long as it lives.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> before_;
};

// Writes a fixture, creating its folders.
void put_file(const std::filesystem::path& path, std::string_view bytes);

// Polls until `condition` holds; false when it still does not after a minute. For what another
// thread or process does. Rules about time are tested with a core::ManualClock instead.
[[nodiscard]] bool eventually(const std::function<bool()>& condition);

}  // namespace vemlar::test
