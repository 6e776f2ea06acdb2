#include "testing/sandbox.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/files.h"
#include "core/panic.h"

namespace vemlar::test {
namespace {

void put_env(const std::string& name, const std::optional<std::string>& value) {
  VEMLAR_CHECK((value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str())) == 0);
}

}  // namespace

TempDir::TempDir() {
  std::string name = std::filesystem::temp_directory_path() / "vemlar-test.XXXXXX";
  VEMLAR_CHECK(mkdtemp(name.data()) != nullptr);
  path_ = name;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  if (const char* before = std::getenv(name_.c_str())) before_ = before;
  put_env(name_, value);
}

ScopedEnv::~ScopedEnv() { put_env(name_, before_); }

void put_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  VEMLAR_CHECK(core::write_file_atomically(path, bytes).has_value());
}

bool eventually(const std::function<bool()>& condition) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + 1min;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

}  // namespace vemlar::test
