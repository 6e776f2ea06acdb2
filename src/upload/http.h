#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/clock.h"

// HTTP as the agent speaks it: certificates verified against the system's trust store, no
// redirects followed, nothing printed.
namespace vemlar::upload::http {

inline constexpr std::string_view kJson = "application/json";
inline constexpr std::string_view kOctetStream = "application/octet-stream";

inline constexpr uint16_t kUnauthorized = 401;
inline constexpr uint16_t kForbidden = 403;
inline constexpr uint16_t kNotFound = 404;

inline constexpr size_t kMaxAnswerBytes = 16 * 1024 * 1024;
// An answer past this size has its memory handed back to the system once it is gone.
inline constexpr size_t kLargeAnswerBytes = 1024 * 1024;

// An address that secrets may be sent to: HTTPS, or plain HTTP that stays on this computer.
class BaseUrl {
 public:
  [[nodiscard]] static std::optional<BaseUrl> parse(std::string_view address);

  // With no trailing "/".
  [[nodiscard]] const std::string& text() const { return text_; }
  [[nodiscard]] bool is_plain() const { return text_.starts_with("http://"); }

 private:
  explicit BaseUrl(std::string_view text) : text_(text) {}
  std::string text_;
};

enum class Method { Get, Post };

struct Header {
  std::string_view name;
  std::string_view value;
};

// Owns nothing: what it refers to must stay until the answer is there.
struct Request {
  Method method = Method::Post;
  std::string_view path;  // Under the base address, with its query: "v1/reminders?done=1".
  std::string_view body = {};
  std::string_view content_type = kJson;
  std::optional<core::Millis> timeout = {};  // In place of the client's own.
  std::span<const Header> headers = {};      // Besides the type and the token.
  // A longer answer is unreadable: it fits no answer of the endpoint.
  size_t max_answer = kMaxAnswerBytes;
};

struct Response {
  uint16_t status = 0;
  std::optional<std::string> date;
  // Nothing when it broke off, came too late or was longer than the request's `max_answer`.
  std::optional<std::string> body;

  [[nodiscard]] bool ok() const { return status >= 200 && status <= 299; }
};

// False for text that would end its header and start another.
[[nodiscard]] bool fits_in_header(std::string_view value);

// Keeps its connection open between requests. One request at a time, from any thread.
class Client {
 public:
  struct Timeouts {
    core::Millis total;
    core::Millis connect;
  };

  [[nodiscard]] static std::optional<Client> create(BaseUrl base, Timeouts timeouts);

  // Blocks. Nothing when no answer came.
  [[nodiscard]] std::optional<Response> send(const Request& request,
                                             std::optional<std::string_view> bearer = {});
  [[nodiscard]] const BaseUrl& base() const { return base_; }
  // Whether the last request ran into a time-out.
  [[nodiscard]] bool timed_out() const { return timed_out_; }

 private:
  using Handle = std::unique_ptr<void, void (*)(void*)>;

  Client(BaseUrl base, Timeouts timeouts, Handle handle)
      : base_(std::move(base)), timeouts_(timeouts), handle_(std::move(handle)) {}

  BaseUrl base_;
  Timeouts timeouts_;
  Handle handle_;
  bool timed_out_ = false;
  bool trim_ = false;  // A large answer went out: its memory goes back before the next request.
};

}  // namespace vemlar::upload::http
