#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/files.h"
#include "core/json.h"
#include "testserver/listener.h"
#include "testserver/message.h"

namespace vemlar::testserver {

[[nodiscard]] Response json_response(const json::Value& body, uint16_t status = 200);
// {"error": reason}
[[nodiscard]] Response refusal(uint16_t status, std::string_view reason);
// "Sun, 06 Nov 1994 08:49:37 GMT"
[[nodiscard]] std::string http_date(int64_t unix_ms);

// An HTTP server on 127.0.0.1 that records what it receives and can be told what to answer.
// Thread-safe. Handlers run one at a time on the server's thread, with no lock held.
class Server {
 public:
  // Listens at once, on any free port when `port` is 0. Throws std::system_error when it cannot.
  explicit Server(const core::Clock& clock, uint16_t port = 0);

  [[nodiscard]] const core::Clock& clock() const { return clock_; }
  // "http://127.0.0.1:port"
  [[nodiscard]] std::string url() const;

  // Adds or replaces an endpoint. Anything without one is answered 404.
  void route(std::string method, std::string path, Handler handler);

  // The next `times` requests for `path` get this answer and do not reach the endpoint.
  void script(const std::string& path, Response response, size_t times = 1);
  // The next request for `path` reaches the endpoint, and `change` then gets at its answer. Takes
  // its turn among the scripted answers.
  void tamper(const std::string& path, std::function<void(Response&)> change);

  // What has arrived, oldest first: everything, or what was for `path`.
  [[nodiscard]] std::vector<Request> requests(std::string_view path = {}) const;
  void forget_requests();
  // For long runs, which would otherwise keep every body.
  void stop_recording();

  // Told of each answer as it leaves, on the server's thread with no lock held.
  using Observer = std::function<void(const Request&, const Response&)>;
  void observe(Observer observer);

  // The WebSocket endpoint of "/v1/link"; it must outlive the listening.
  void set_link(Link* link);

  // Drops the open connections and refuses new ones. No handler runs once it has returned, so
  // never call it from one.
  void refuse_connections();
  // Comes back on the same port.
  void accept_connections();

 private:
  using Step = std::function<Response(const Request&, const Handler& endpoint)>;

  Response answer(const Request& request);

  const core::Clock& clock_;
  const core::UniqueFd reserved_port_;

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  std::map<std::string, std::deque<Step>> scripts_;
  std::vector<Request> requests_;
  bool recording_ = true;
  Link* link_ = nullptr;
  Observer observer_;

  std::mutex listener_mutex_;
  std::optional<Listener> listener_;
};

}  // namespace vemlar::testserver
