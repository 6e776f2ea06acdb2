#include "testserver/server.h"

#include <algorithm>
#include <ctime>
#include <iterator>

#include <fmt/chrono.h>

namespace vemlar::testserver {

Response json_response(const json::Value& body, uint16_t status) {
  return {.status = status,
          .body = json::write(body),
          .headers = {{"Content-Type", "application/json"}}};
}

Response refusal(uint16_t status, std::string_view reason) {
  return json_response({{"error", reason}}, status);
}

std::string http_date(int64_t unix_ms) {
  return fmt::format("{:%a, %d %b %Y %H:%M:%S} GMT", fmt::gmtime(unix_ms / 1000));
}

Server::Server(const core::Clock& clock, uint16_t port)
    : clock_(clock), reserved_port_(bind_loopback(port)) {
  accept_connections();
}

std::string Server::url() const {
  return fmt::format("http://127.0.0.1:{}", port_of(reserved_port_));
}

void Server::route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_[{std::move(method), std::move(path)}] = std::move(handler);
}

void Server::script(const std::string& path, Response response, size_t times) {
  const Step step = [response = std::move(response)](const Request&, const Handler&) {
    return response;
  };
  std::lock_guard lock(mutex_);
  std::fill_n(std::back_inserter(scripts_[path]), times, step);
}

void Server::tamper(const std::string& path, std::function<void(Response&)> change) {
  std::lock_guard lock(mutex_);
  scripts_[path].push_back(
      [change = std::move(change)](const Request& request, const Handler& endpoint) {
        Response response = endpoint(request);
        change(response);
        return response;
      });
}

std::vector<Request> Server::requests(std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<Request> found;
  std::copy_if(requests_.begin(), requests_.end(), std::back_inserter(found),
               [&](const Request& request) { return path.empty() || request.path == path; });
  return found;
}

void Server::forget_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

void Server::stop_recording() {
  std::lock_guard lock(mutex_);
  recording_ = false;
}

void Server::observe(Observer observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

void Server::set_link(Link* link) {
  std::lock_guard lock(mutex_);
  link_ = link;
}

void Server::refuse_connections() {
  std::lock_guard lock(listener_mutex_);
  listener_.reset();
}

void Server::accept_connections() {
  std::lock_guard lock(listener_mutex_);
  if (listener_) return;
  listener_.emplace(
      port_of(reserved_port_), [this](const Request& request) { return answer(request); },
      [this] {
        std::lock_guard lock(mutex_);
        return link_;
      });
}

Response Server::answer(const Request& request) {
  Handler endpoint = [](const Request&) { return refusal(404, "no such endpoint"); };
  Step step;
  Observer observer;
  {
    std::lock_guard lock(mutex_);
    if (recording_) requests_.push_back(request);
    observer = observer_;
    if (const auto route = routes_.find({request.method, request.path}); route != routes_.end()) {
      endpoint = route->second;
    }
    if (std::deque<Step>& script = scripts_[request.path]; !script.empty()) {
      step = std::move(script.front());
      script.pop_front();
    }
  }
  Response response = step ? step(request, endpoint) : endpoint(request);
  response.headers.emplace("Date", http_date(clock_.wall_ms()));
  if (observer) observer(request, response);
  return response;
}

}  // namespace vemlar::testserver
