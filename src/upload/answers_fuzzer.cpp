// Reads arbitrary bytes as the answers of the server's small endpoints, under every status that
// means something to them.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "core/panic.h"
#include "upload/answers.h"

namespace vemlar::upload {
namespace {

void read_as_every_answer(std::string_view body) {
  for (const uint16_t status : {200, 204, 401, 404, 500}) {
    const http::Response answer{.status = status, .body = std::string(body)};
    if (const auto day = read_day(answer); day && *day) {
      // What the windows get must read back as what was read.
      VEMLAR_CHECK(json::read<MyDay>(json::write(**day)).has_value());
    }
    std::ignore = read_revoke(answer);
    if (const auto reminders = read_reminders(answer)) {
      // Whatever the ids, the query that reports them stays one plain parameter.
      std::vector<std::pair<std::string, std::string_view>> done;
      for (const lock::Command& command : reminders->commands) {
        done.emplace_back(command.id, "unknown_command");
      }
      const std::string path = reminders_path(done);
      VEMLAR_CHECK(path.starts_with("v1/reminders"));
      VEMLAR_CHECK(std::ranges::all_of(path, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("/?=.,-_").contains(c);
      }));
    }
  }
}

}  // namespace
}  // namespace vemlar::upload

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vemlar::upload::read_as_every_answer({reinterpret_cast<const char*>(data), size});
  return 0;
}
