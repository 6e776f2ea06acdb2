// Reads arbitrary bytes as each of the small files that consent keeps in the data directory.

#include "consent/unattended.h"
#include "core/panic.h"
#include "upload/purge.h"

namespace vemlar {
namespace {

void read_as_every_file(std::string_view text) {
  std::ignore = unattended::read_stored(text);
  if (const auto scopes = upload::purge::read_pending(text)) {
    // Whatever it names, the plan stays within the kinds that a withdrawal may touch.
    for (const upload::PurgeStep& step : upload::withdrawal_plan(*scopes)) {
      VEMLAR_CHECK(step.kind != queue::ItemKind::PolicyBlocked);
    }
  }
}

}  // namespace
}  // namespace vemlar

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vemlar::read_as_every_file({reinterpret_cast<const char*>(data), size});
  return 0;
}
