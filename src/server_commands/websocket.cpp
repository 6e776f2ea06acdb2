#include "server_commands/websocket.h"

#include <openssl/ssl.h>

#include <future>
#include <optional>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "core/task.h"
#include "core/thread.h"

namespace vemlar::websocket {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
namespace ws = beast::websocket;
using asio::ip::tcp;
using asio::use_awaitable;

struct Address {
  bool secure = false;
  std::string host;  // Without brackets.
  std::string port;
  std::string target;  // "/v1/link"
  std::string host_header;
};

std::optional<Address> parse(std::string_view url) {
  Address address;
  if (url.starts_with("wss://")) {
    address.secure = true;
    url.remove_prefix(6);
  } else if (url.starts_with("ws://")) {
    url.remove_prefix(5);
  } else {
    return std::nullopt;
  }
  const size_t slash = url.find('/');
  const std::string_view authority = url.substr(0, slash);
  address.target = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  address.host_header = authority;
  std::string_view host = authority;
  std::string_view port;
  if (host.starts_with('[')) {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    if (close + 1 < host.size()) {
      if (host[close + 1] != ':') return std::nullopt;
      port = host.substr(close + 2);
    }
    host = host.substr(1, close - 1);
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  address.host = host;
  address.port = port.empty() ? (address.secure ? "443" : "80") : std::string(port);
  return address;
}

bool is_ip(const std::string& host) {
  boost::system::error_code error;
  asio::ip::make_address(host, error);
  return !error;
}

using PlainStream = ws::stream<beast::tcp_stream>;
using SecureStream = ws::stream<beast::ssl_stream<beast::tcp_stream>>;

template <typename Stream>
class StreamLink final : public Link {
 public:
  StreamLink(Address address, std::string bearer, core::Millis limit, OnFrame on_frame)
      : address_(std::move(address)),
        bearer_(std::move(bearer)),
        limit_(limit),
        on_frame_(std::move(on_frame)) {}

  ~StreamLink() override {
    asio::post(context_, [this] { beast::get_lowest_layer(*stream_).close(); });
    work_.reset();
    if (thread_.joinable()) thread_.join();
  }

  core::Result<void, OpenError> open() {
    if constexpr (std::is_same_v<Stream, SecureStream>) {
      tls_.set_default_verify_paths();
      tls_.set_verify_mode(ssl::verify_peer);
      stream_.emplace(context_, tls_);
    } else {
      stream_.emplace(context_);
    }
    std::promise<core::Result<void, OpenError>> opened;
    auto result = opened.get_future();
    asio::co_spawn(context_, connect(std::move(opened)), asio::detached);
    auto started = core::start_thread("vemlar-link", [this] { context_.run(); });
    if (!started) return core::fail(OpenError::Failed);
    thread_ = std::move(*started);
    return result.get();
  }

  bool send_text(std::string_view text) override {
    std::promise<bool> sent;
    auto result = sent.get_future();
    const std::string copy(text);
    asio::co_spawn(context_, write(copy, std::move(sent)), asio::detached);
    return result.get();
  }

 private:
  core::Task<> write(const std::string& text, std::promise<bool> sent) {
    if (!up_) {
      sent.set_value(false);
      co_return;
    }
    boost::system::error_code error;
    stream_->text(true);
    co_await stream_->async_write(asio::buffer(text),
                                  asio::redirect_error(use_awaitable, error));
    sent.set_value(!error);
  }

  core::Task<> connect(std::promise<core::Result<void, OpenError>> opened) {
    asio::steady_timer limit(context_, limit_);
    tcp::resolver resolver(context_);
    bool timed_out = false;
    limit.async_wait([&](boost::system::error_code error) {
      if (error) return;
      timed_out = true;
      resolver.cancel();
      beast::get_lowest_layer(*stream_).close();
    });
    boost::system::error_code error;
    const auto failed = [&] {
      limit.cancel();
      opened.set_value(core::fail(OpenError::Failed));
    };

    const auto found = co_await resolver.async_resolve(address_.host, address_.port,
                                                       asio::redirect_error(use_awaitable, error));
    if (error || timed_out) co_return failed();
    co_await beast::get_lowest_layer(*stream_).async_connect(
        found, asio::redirect_error(use_awaitable, error));
    if (error || timed_out) co_return failed();

    if constexpr (std::is_same_v<Stream, SecureStream>) {
      auto& tls = stream_->next_layer();
      if (!is_ip(address_.host) &&
          !SSL_set_tlsext_host_name(tls.native_handle(), address_.host.c_str())) {
        co_return failed();
      }
      tls.set_verify_callback(ssl::host_name_verification(address_.host));
      co_await tls.async_handshake(ssl::stream_base::client,
                                   asio::redirect_error(use_awaitable, error));
      if (error || timed_out) co_return failed();
    }

    stream_->set_option(ws::stream_base::decorator([this](ws::request_type& request) {
      request.set(beast::http::field::authorization, "Bearer " + bearer_);
    }));
    ws::response_type answer;
    co_await stream_->async_handshake(answer, address_.host_header, address_.target,
                                      asio::redirect_error(use_awaitable, error));
    limit.cancel();
    if (error || timed_out) {
      const bool refused = !timed_out && answer.result_int() == 401;
      opened.set_value(core::fail(refused ? OpenError::Unauthorised : OpenError::Failed));
      co_return;
    }
    up_ = true;
    opened.set_value({});
    co_await read_all();
  }

  core::Task<> read_all() {
    beast::flat_buffer buffer;
    for (;;) {
      boost::system::error_code error;
      co_await stream_->async_read(buffer, asio::redirect_error(use_awaitable, error));
      if (error == ws::error::closed) {
        up_ = false;
        co_return on_frame_({Frame::Kind::Close});
      }
      if (error) {
        up_ = false;
        co_return on_frame_({Frame::Kind::Ended});
      }
      const Frame::Kind kind = stream_->got_text() ? Frame::Kind::Text : Frame::Kind::Binary;
      on_frame_({kind, beast::buffers_to_string(buffer.data())});
      buffer.consume(buffer.size());
    }
  }

  Address address_;
  std::string bearer_;
  core::Millis limit_;
  OnFrame on_frame_;
  asio::io_context context_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{
      asio::make_work_guard(context_)};
  ssl::context tls_{ssl::context::tls_client};
  std::optional<Stream> stream_;
  bool up_ = false;  // On the link's thread only.
  std::jthread thread_;
};

template <typename Stream>
core::Result<std::unique_ptr<Link>, OpenError> open_as(Address address, std::string_view bearer,
                                                       core::Millis limit, Link::OnFrame on_frame) {
  auto link = std::make_unique<StreamLink<Stream>>(std::move(address), std::string(bearer), limit,
                                                   std::move(on_frame));
  if (auto opened = link->open(); !opened) return core::fail(opened.error());
  return std::unique_ptr<Link>(std::move(link));
}

}  // namespace

core::Result<std::unique_ptr<Link>, OpenError> Link::open(std::string_view url,
                                                          std::string_view bearer,
                                                          core::Millis limit, OnFrame on_frame) {
  std::optional<Address> address = parse(url);
  if (!address) return core::fail(OpenError::Failed);
  if (address->secure) {
    return open_as<SecureStream>(std::move(*address), bearer, limit, std::move(on_frame));
  }
  return open_as<PlainStream>(std::move(*address), bearer, limit, std::move(on_frame));
}

}  // namespace vemlar::websocket
