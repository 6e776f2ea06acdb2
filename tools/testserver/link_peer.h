#pragma once

// What the plain and the TLS listeners share: a request read off the wire, and the peer through
// which a link's decisions write to its WebSocket. Included only by the listeners, which carry
// Beast already.

#include <cctype>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket.hpp>

#include "core/task.h"
#include "core/text.h"
#include "testserver/link.h"
#include "testserver/message.h"

namespace vemlar::testserver {

inline Request to_request(const boost::beast::http::request<boost::beast::http::string_body>& message) {
  std::string_view target = message.target();
  Request request{.method = message.method_string(), .body = message.body()};
  request.path = core::pop_field(target, '?');
  request.query = target;
  for (const auto& field : message) {
    std::string name = field.name_string();
    for (char& letter : name) letter = static_cast<char>(std::tolower(letter));
    request.headers[name] = field.value();
  }
  return request;
}

// Writes for a link on the server's thread, one frame at a time, for as long as its stream is
// attached; `Socket` is the WebSocket stream over plain TCP or over TLS.
template <typename Socket>
class StreamPeer final : public LinkPeer {
 public:
  explicit StreamPeer(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

  void send(std::string data, bool binary) override {
    post([this, data = std::move(data), binary] {
      outgoing_.emplace_back(std::move(data), binary);
      if (outgoing_.size() == 1) boost::asio::co_spawn(executor_, write_all(), boost::asio::detached);
    });
  }
  void close() override {
    post([this] {
      if (stream_) stream_->async_close(boost::beast::websocket::close_code::normal, [](auto) {});
    });
  }

  void attach(Socket* stream) {
    const std::lock_guard lock(mutex_);
    stream_ = stream;
  }
  void detach() {
    const std::lock_guard lock(mutex_);
    stream_ = nullptr;
  }

 private:
  template <typename F>
  void post(F job) {
    const std::lock_guard lock(mutex_);
    if (stream_) boost::asio::post(executor_, std::move(job));
  }

  core::Task<> write_all() {
    while (!outgoing_.empty() && stream_) {
      const auto [data, binary] = outgoing_.front();
      stream_->binary(binary);
      boost::system::error_code error;
      co_await stream_->async_write(
          boost::asio::buffer(data),
          boost::asio::redirect_error(boost::asio::use_awaitable, error));
      outgoing_.pop_front();
      if (error) break;
    }
    outgoing_.clear();
  }

  boost::asio::any_io_executor executor_;
  std::mutex mutex_;
  Socket* stream_ = nullptr;
  std::deque<std::pair<std::string, bool>> outgoing_;
};

// Hands an accepted WebSocket to `link` and tells it what the agent says until the connection
// ends; `buffer` may hold what was read before the upgrade. Both must outlive the awaiting.
template <typename Socket>
core::Task<> talk(Socket& stream, Link& link, boost::beast::flat_buffer& buffer) {
  using Peer = StreamPeer<Socket>;
  const auto peer = std::make_shared<Peer>(stream.get_executor());
  peer->attach(&stream);
  link.opened(peer);
  struct Gone {
    Link& link;
    std::shared_ptr<Peer> peer;
    ~Gone() {
      peer->detach();
      link.closed(peer);
    }
  } gone{link, peer};
  for (;;) {
    co_await stream.async_read(buffer, boost::asio::use_awaitable);
    if (stream.got_text()) link.heard_text(boost::beast::buffers_to_string(buffer.data()));
    buffer.consume(buffer.size());
  }
}

}  // namespace vemlar::testserver
