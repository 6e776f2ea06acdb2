#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/result.h"

// A WebSocket client link over "ws" or "wss". Its networking runs on a thread of its own, so the
// callers never meet the library's types.
namespace vemlar::websocket {

struct Frame {
  enum class Kind : uint8_t { Text, Binary, Close, Ended };
  Kind kind;
  std::string data = {};
};

enum class OpenError : uint8_t {
  Failed,
  Unauthorised,  // The upgrade was answered 401.
};

class Link {
 public:
  // Gets every frame, from the link's thread, and Close or Ended last.
  using OnFrame = std::function<void(Frame)>;

  // Blocks until the link is up or has failed, within `limit` for everything: name resolution,
  // TCP, TLS and the upgrade. "wss" verifies the server against the system's trust store and its
  // name. `bearer` goes into "Authorization".
  [[nodiscard]] static core::Result<std::unique_ptr<Link>, OpenError> open(
      std::string_view url, std::string_view bearer, core::Millis limit, OnFrame on_frame);

  // Closes the link without waiting for the server.
  virtual ~Link() = default;

  // Blocks until the text is sent. False when it could not be.
  [[nodiscard]] virtual bool send_text(std::string_view text) = 0;
};

}  // namespace vemlar::websocket
