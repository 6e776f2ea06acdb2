#include "upload/http.h"

#include <malloc.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include <curl/curl.h>
#include <fmt/core.h>

#include "core/scope_exit.h"

namespace vemlar::upload::http {
namespace {

std::optional<std::string> url_part(CURLU* url, CURLUPart which) {
  char* part = nullptr;
  if (curl_url_get(url, which, &part, 0) != CURLUE_OK) return std::nullopt;
  const core::ScopeExit free_part([&] { curl_free(part); });
  return part;
}

using UrlPtr = std::unique_ptr<CURLU, void (*)(CURLU*)>;

// Asks the parser that will also make the connection: by its first characters alone,
// "http://localhost:@evil.example" would pass.
UrlPtr parsed(const std::string& address) {
  UrlPtr url(curl_url(), curl_url_cleanup);
  if (url && curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) url.reset();
  return url;
}

// The paths of the requests are added to the end, so the address must end in its path: with a
// query or a fragment they would go elsewhere ("http://127.0.0.1:1#@x/v1/devices/token" asks for
// "/"). A user name would be sent to the server as a login.
bool ends_in_its_path(const std::string& address) {
  if (address.find_first_of("?#") != std::string::npos) return false;
  const UrlPtr url = parsed(address);
  // An address that does not parse is refused, not left for the first request to find out.
  return url && !url_part(url.get(), CURLUPART_USER) && !url_part(url.get(), CURLUPART_PASSWORD);
}

bool is_plain_loopback(const std::string& address) {
  const UrlPtr url = parsed(address);
  if (!url) return false;
  const std::optional<std::string> host = url_part(url.get(), CURLUPART_HOST);
  if (host != "127.0.0.1" && host != "[::1]" && host != "localhost") return false;
  // The parser also reads "127.1" and the like as these hosts.
  return address.starts_with("http://" + *host);
}

// An answer as it comes in.
struct Incoming {
  bool head_complete = false;
  bool interim = false;
  std::optional<std::string> date;
  std::string body;
  size_t limit = kMaxAnswerBytes;
};

// glibc keeps what a large answer took for later; an agent that runs for weeks gives it back.
void give_memory_back() { malloc_trim(0); }

std::string_view without_blanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  text.remove_prefix(std::min(text.find_first_not_of(kBlanks), text.size()));
  return text.substr(0, text.find_last_not_of(kBlanks) + 1);
}

size_t on_header(char* data, size_t, size_t size, void* context) {
  auto& incoming = *static_cast<Incoming*>(context);
  const std::string_view line = without_blanks({data, size});
  constexpr std::string_view kDate = "date:";
  if (incoming.head_complete) return size;  // A trailer.
  if (line.starts_with("HTTP/")) {
    incoming = {.interim = line.substr(line.find(' ') + 1).starts_with('1'),
                .limit = incoming.limit};
  } else if (line.empty()) {
    incoming.head_complete = !incoming.interim;
  } else if (!incoming.date && line.size() >= kDate.size() &&
             strncasecmp(line.data(), kDate.data(), kDate.size()) == 0) {
    incoming.date = without_blanks(line.substr(kDate.size()));
  }
  return size;
}

size_t on_body(char* data, size_t, size_t size, void* context) {
  auto& incoming = *static_cast<Incoming*>(context);
  std::string& body = incoming.body;
  if (body.size() > incoming.limit || size > incoming.limit - body.size()) {
    return CURL_WRITEFUNC_ERROR;
  }
  body.append(data, size);
  return size;
}

curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Zero would mean no limit at all.
long curl_timeout(core::Millis timeout) { return std::max<long>(timeout.count(), 1); }

}  // namespace

std::optional<BaseUrl> BaseUrl::parse(std::string_view address) {
  const BaseUrl base(address.substr(0, address.find_last_not_of('/') + 1));
  if (!ends_in_its_path(base.text_)) return std::nullopt;
  if (base.text_.starts_with("https://") || is_plain_loopback(base.text_)) return base;
  return std::nullopt;
}

bool fits_in_header(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](unsigned char byte) {
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  });
}

std::optional<Client> Client::create(BaseUrl base, Timeouts timeouts) {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  Handle handle(ready ? curl_easy_init() : nullptr, curl_easy_cleanup);
  if (!handle) return std::nullopt;
  return Client(std::move(base), timeouts, std::move(handle));
}

std::optional<Response> Client::send(const Request& request,
                                     std::optional<std::string_view> bearer) {
  timed_out_ = false;
  // A header with no value turns off the one that libcurl would add.
  std::vector<std::string> headers = {"Expect:"};
  headers.push_back(
      fmt::format("Content-Type: {}", request.method == Method::Post ? request.content_type : ""));
  if (bearer) headers.push_back(fmt::format("Authorization: Bearer {}", *bearer));
  for (const Header& extra : request.headers) {
    headers.push_back(fmt::format("{}: {}", extra.name, extra.value));
  }

  CURL* const curl = handle_.get();
  curl_slist* header_list = nullptr;
  const core::ScopeExit forget_request([&] {
    curl_easy_reset(curl);
    curl_slist_free_all(header_list);
  });
  for (const std::string& header : headers) {
    if (!fits_in_header(header)) return std::nullopt;
    curl_slist* const longer = curl_slist_append(header_list, header.c_str());
    if (longer == nullptr) return std::nullopt;
    header_list = longer;
  }

  if (std::exchange(trim_, false)) give_memory_back();
  Incoming incoming{.limit = std::min(request.max_answer, kMaxAnswerBytes)};
  CURLcode result = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (result == CURLE_OK) result = curl_easy_setopt(curl, option, value);
  };
  set(CURLOPT_URL, fmt::format("{}/{}", base_.text(), request.path).c_str());
  // A proxy named in the environment would get a plain request, secrets and all.
  if (base_.is_plain()) set(CURLOPT_PROXY, "");
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_OPENSOCKETFUNCTION, open_socket);
  set(CURLOPT_TIMEOUT_MS, curl_timeout(request.timeout.value_or(timeouts_.total)));
  set(CURLOPT_CONNECTTIMEOUT_MS, curl_timeout(timeouts_.connect));
  set(CURLOPT_HTTPHEADER, header_list);
  set(CURLOPT_HEADERFUNCTION, on_header);
  set(CURLOPT_HEADERDATA, &incoming);
  set(CURLOPT_WRITEFUNCTION, on_body);
  set(CURLOPT_WRITEDATA, &incoming);
  if (request.method == Method::Post) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    // Given a null pointer, libcurl would send the standard input.
    set(CURLOPT_POSTFIELDS, request.body.empty() ? "" : request.body.data());
  }
  if (result == CURLE_OK) result = curl_easy_perform(curl);
  timed_out_ = result == CURLE_OPERATION_TIMEDOUT;
  if (!incoming.head_complete) return std::nullopt;

  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  Response response{.status = static_cast<uint16_t>(status), .date = std::move(incoming.date)};
  const bool large = incoming.body.capacity() > kLargeAnswerBytes;
  if (result == CURLE_OK) {
    response.body = std::move(incoming.body);
    trim_ = large;
  } else if (large) {
    std::string().swap(incoming.body);
    give_memory_back();
  }
  return response;
}

}  // namespace vemlar::upload::http
