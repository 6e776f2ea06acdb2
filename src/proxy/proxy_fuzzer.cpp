// Reads arbitrary bytes as the proxy child's output, as a port file and as the kernel's socket
// table.

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/panic.h"
#include "proxy/proxy.h"
#include "proxy/proxy_child.h"

namespace vemlar::proxy {
namespace {

void read_as_output(std::string_view bytes) {
  // A pipe holds 64 KiB; more would block this thread before anything reads.
  bytes = bytes.substr(0, 60000);
  int fds[2];
  VEMLAR_CHECK(pipe(fds) == 0);
  VEMLAR_CHECK(write(fds[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
  close(fds[1]);
  size_t pages = 0;
  drain_blocks(fds[0], [&](Blocked blocked) {
    ++pages;
    const std::string domain = host_of(blocked.url);
    VEMLAR_CHECK(
        std::none_of(domain.begin(), domain.end(), [](char c) { return c >= 'A' && c <= 'Z'; }));
    // Every line holds at most one page.
  });
  VEMLAR_CHECK(pages <= static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1);
}

}  // namespace
}  // namespace vemlar::proxy

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  vemlar::proxy::read_as_output(bytes);
  if (const auto port = vemlar::proxy::stored_port(bytes)) VEMLAR_CHECK(*port >= 1024);
  for (const uint16_t port : {uint16_t{0}, uint16_t{8080}}) {
    [[maybe_unused]] const auto inodes = vemlar::proxy::child::listening_inodes(bytes, port);
  }
  [[maybe_unused]] const auto origin = vemlar::proxy::origin_of(bytes);
  return 0;
}
