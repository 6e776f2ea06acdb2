#include "testserver/tls_link.h"

#include <sys/socket.h>

#include <cctype>
#include <deque>
#include <mutex>
#include <utility>

#include <fmt/core.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "core/task.h"
#include "core/text.h"
#include "core/thread.h"
#include "testserver/link_peer.h"
#include "testserver/listener.h"

namespace vemlar::testserver {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace ssl = asio::ssl;
namespace websocket = boost::beast::websocket;
using asio::use_awaitable;
using asio::ip::tcp;
using TlsStream = ssl::stream<tcp::socket>;
using Socket = websocket::stream<TlsStream>;

// A client that goes away, or refuses the certificate, ends this with an exception.
core::Task<> serve(tcp::socket socket, ssl::context& tls, Link& link) {
  TlsStream secured(std::move(socket), tls);
  co_await secured.async_handshake(ssl::stream_base::server, use_awaitable);
  boost::beast::flat_buffer buffer;
  http::request<http::string_body> upgrade;
  co_await http::async_read(secured, buffer, upgrade, use_awaitable);

  const Request request = to_request(upgrade);
  const uint16_t status =
      request.path == "/v1/link" && websocket::is_upgrade(upgrade) ? link.decide(request) : 404;
  if (status != 101) {
    const std::string refusal = fmt::format(
        "HTTP/1.1 {} Refused\r\nConnection: close\r\nContent-Length: 0\r\n\r\n", status);
    co_await asio::async_write(secured, asio::buffer(refusal), use_awaitable);
    co_return;
  }
  Socket stream(std::move(secured));
  co_await stream.async_accept(upgrade, use_awaitable);
  co_await talk(stream, link, buffer);
}

core::Task<> accept_all(tcp::acceptor& acceptor, ssl::context& tls, Link& link) {
  for (;;) {
    const int fd = accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      co_await acceptor.async_wait(tcp::acceptor::wait_read, use_awaitable);
      continue;
    }
    tcp::socket socket(acceptor.get_executor(), tcp::v4(), fd);
    asio::co_spawn(acceptor.get_executor(), serve(std::move(socket), tls, link), asio::detached);
  }
}

}  // namespace

class TlsLink::Loop {
 public:
  Loop(Link& link, const std::filesystem::path& pem)
      : acceptor_(context_, tcp::v4(), bind_loopback(0).release()) {
    tls_.use_certificate_chain_file(pem);
    tls_.use_private_key_file(pem, ssl::context::pem);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(context_, accept_all(acceptor_, tls_, link), asio::detached);
    thread_ = core::start_thread("test-tls-link", [this] { context_.run(); }).value();
  }

  ~Loop() {
    context_.stop();
    thread_.join();
  }

  [[nodiscard]] uint16_t port() const { return port_; }

 private:
  asio::io_context context_;
  ssl::context tls_{ssl::context::tls_server};
  tcp::acceptor acceptor_;
  uint16_t port_ = 0;
  std::jthread thread_;
};

TlsLink::TlsLink(Link& link, const std::filesystem::path& pem)
    : loop_(std::make_unique<Loop>(link, pem)) {}

TlsLink::~TlsLink() = default;

uint16_t TlsLink::port() const { return loop_->port(); }

}  // namespace vemlar::testserver
