#include "consent/unattended.h"

#include "core/files.h"
#include "core/json.h"

namespace vemlar::unattended {
namespace {

constexpr std::string_view kFileName = "remote-control.json";

struct Stored {
  bool unattended = false;

  static constexpr auto json_record() {
    return json::record(json::field("unattended", &Stored::unattended)).or_array();
  }
};

}  // namespace

void load(const std::filesystem::path& dir) {
  const std::string text = core::read_file(dir / kFileName).value_or("");
  ALLOWED = json::read<Stored>(text).value_or(Stored{}).unattended;
}

void forget(const std::filesystem::path& dir) {
  ALLOWED = false;
  std::error_code ignored;
  std::filesystem::remove(dir / kFileName, ignored);
}

}  // namespace vemlar::unattended
