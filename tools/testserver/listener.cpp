#include "testserver/listener.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <deque>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/core.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>

#include "core/task.h"
#include "core/text.h"
#include "core/thread.h"
#include "testserver/link.h"
#include "testserver/link_peer.h"

namespace vemlar::testserver {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::use_awaitable;
using asio::ip::tcp;

constexpr uint64_t kMaxBodyBytes = 256 * 1024 * 1024;

void check(int result, const char* what) {
  if (result < 0) throw std::system_error(core::last_os_error(), what);
}

// By hand, because some answers are meant to be broken.
std::string to_bytes(const Response& response) {
  const bool short_body = response.fault == Fault::CutBody;
  const std::string_view reason = http::obsolete_reason(http::int_to_status(response.status));
  std::string bytes =
      fmt::format("HTTP/1.1 {} {}\r\nConnection: close\r\nContent-Length: {}\r\n", response.status,
                  reason, response.body.size() + (short_body ? 1 : 0));
  for (const auto& [name, value] : response.headers) {
    if (!value.empty()) bytes += fmt::format("{}: {}\r\n", name, value);
  }
  return bytes + "\r\n" + response.body;
}

namespace websocket = boost::beast::websocket;

Response refusal_of(uint16_t status) {
  return {.status = status, .body = "{\"error\":\"refused\"}"};
}

core::Task<> serve_link(tcp::socket socket, http::request<http::string_body> upgrade, Link& link) {
  const Request request = to_request(upgrade);
  const uint16_t status = link.decide(request);
  if (status != 101) {
    const std::string bytes = to_bytes(refusal_of(status));
    co_await asio::async_write(socket, asio::buffer(bytes), use_awaitable);
    co_return;
  }
  websocket::stream<tcp::socket> stream(std::move(socket));
  co_await stream.async_accept(upgrade, use_awaitable);
  boost::beast::flat_buffer buffer;
  co_await talk(stream, link, buffer);
}

// A client that goes away ends this with an exception, which nobody needs to see.
core::Task<> serve(tcp::socket socket, const Handler& handler,
                   const std::function<Link*()>& link) {
  boost::beast::flat_buffer buffer;
  buffer.reserve(64 * 1024);  // Beast reads no more at a time than the buffer has room for.
  http::request_parser<http::string_body> parser;
  parser.body_limit(kMaxBodyBytes);
  co_await http::async_read(socket, buffer, parser, use_awaitable);

  if (Link* const endpoint = link ? link() : nullptr;
      endpoint != nullptr && websocket::is_upgrade(parser.get()) &&
      parser.get().target() == "/v1/link") {
    co_await serve_link(std::move(socket), parser.release(), *endpoint);
    co_return;
  }

  Response response{.status = 500};
  core::run_guarded([&] { response = handler(to_request(parser.release())); });

  if (response.delay > core::Millis::zero()) {
    asio::steady_timer timer(socket.get_executor(), response.delay);
    co_await timer.async_wait(use_awaitable);
  }
  if (response.fault != Fault::Drop && response.fault != Fault::Hang) {
    const std::string bytes = to_bytes(response);
    co_await asio::async_write(socket, asio::buffer(bytes), use_awaitable);
  }
  if (response.fault == Fault::Hang) {
    co_await socket.async_read_some(buffer.prepare(1),
                                    use_awaitable);  // Until the client gives up.
  }
}

core::Task<> accept_all(tcp::acceptor acceptor, const Handler& handler,
                        const std::function<Link*()>& link) {
  for (;;) {
    // Not Asio's accept: a program that a test starts would inherit the connection and hold it
    // open.
    const int fd = accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      co_await acceptor.async_wait(tcp::acceptor::wait_read, use_awaitable);
      continue;
    }
    tcp::socket socket(acceptor.get_executor(), tcp::v4(), fd);
    asio::co_spawn(acceptor.get_executor(), serve(std::move(socket), handler, link),
                   asio::detached);
  }
}

}  // namespace

core::UniqueFd bind_loopback(uint16_t port) {
  core::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  check(fd.get(), "socket");
  const int on = 1;
  check(setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on), "setsockopt");
  const sockaddr_in address{
      .sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(INADDR_LOOPBACK)}};
  check(bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), "bind");
  return fd;
}

uint16_t port_of(const core::UniqueFd& socket) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  check(getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &size), "getsockname");
  return ntohs(address.sin_port);
}

class Listener::Loop {
 public:
  Loop(uint16_t port, Handler handler, std::function<Link*()> link)
      : handler_(std::move(handler)), link_(std::move(link)) {
    tcp::acceptor acceptor(context_, tcp::v4(), bind_loopback(port).release());
    acceptor.listen();
    asio::co_spawn(context_, accept_all(std::move(acceptor), handler_, link_), asio::detached);
    thread_ = core::start_thread("test-server", [this] { context_.run(); }).value();
  }

  ~Loop() { context_.stop(); }

 private:
  Handler handler_;
  std::function<Link*()> link_;
  asio::io_context context_;  // Closes every socket as it goes.
  std::jthread thread_;
};

Listener::Listener(uint16_t port, Handler handler, std::function<Link*()> link)
    : loop_(std::make_unique<Loop>(port, std::move(handler), std::move(link))) {}

Listener::~Listener() = default;

}  // namespace vemlar::testserver
