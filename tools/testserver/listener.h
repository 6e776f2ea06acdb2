#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/files.h"
#include "testserver/message.h"

namespace vemlar::testserver {

// A socket bound to 127.0.0.1, on any free port when `port` is 0. Until it listens it refuses
// connections, yet keeps the port from being handed to anyone else.
[[nodiscard]] core::UniqueFd bind_loopback(uint16_t port);
[[nodiscard]] uint16_t port_of(const core::UniqueFd& socket);

// Serves HTTP/1.1 on a thread of its own for as long as it lives. One request to a connection:
// a client silently repeats a request that was dropped on a connection it had used before.
class Link;

class Listener {
 public:
  // `link` gives the WebSocket endpoint of "/v1/link", if there is one.
  Listener(uint16_t port, Handler handler, std::function<Link*()> link = {});
  ~Listener();

 private:
  class Loop;
  std::unique_ptr<Loop> loop_;
};

}  // namespace vemlar::testserver
