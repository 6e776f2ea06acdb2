// Plays arbitrary bytes as the server's side of the link: after a proper upgrade as its frames, or,
// when the first byte is odd, as the answer to the upgrade itself.

#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "core/base64.h"
#include "core/panic.h"
#include "server_commands/agentlink.h"
#include "server_commands/websocket.h"

namespace vemlar::websocket {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

int listening_socket(uint16_t& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  VEMLAR_CHECK(fd >= 0);
  sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
  VEMLAR_CHECK(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
  VEMLAR_CHECK(listen(fd, 4) == 0);
  socklen_t size = sizeof address;
  VEMLAR_CHECK(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0);
  port = ntohs(address.sin_port);
  return fd;
}

std::string accept_value(std::string_view request) {
  constexpr std::string_view kKeyHeader = "Sec-WebSocket-Key: ";
  const size_t at = request.find(kKeyHeader);
  VEMLAR_CHECK(at != std::string_view::npos);
  std::string_view key = request.substr(at + kKeyHeader.size());
  key = key.substr(0, key.find("\r\n"));
  const std::string keyed = std::string(key) + std::string(kGuid);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  VEMLAR_CHECK(EVP_Digest(keyed.data(), keyed.size(), digest, &length, EVP_sha1(), nullptr) == 1);
  return core::base64_encode({reinterpret_cast<const char*>(digest), length});
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;  // The link may hang up at any point.
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
}

// Answers one connection with `bytes` and hangs up.
void serve_once(int listener, std::string_view bytes, bool as_upgrade_answer) {
  const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  VEMLAR_CHECK(fd >= 0);
  std::string request;
  char chunk[4096];
  while (!request.contains("\r\n\r\n")) {
    const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) break;
    request.append(chunk, static_cast<size_t>(got));
  }
  // In one write: a second small one would wait for the first's delayed acknowledgement.
  std::string answer;
  if (!as_upgrade_answer) {
    answer = fmt::format("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                         "Connection: Upgrade\r\nSec-WebSocket-Accept: {}\r\n\r\n",
                         accept_value(request));
  }
  answer += bytes;
  write_all(fd, answer);
  shutdown(fd, SHUT_WR);
  // Until the link has read everything and gone.
  while (recv(fd, chunk, sizeof chunk, 0) > 0) {
  }
  close(fd);
}

struct Heard {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Frame> frames;
};

void play(std::string_view bytes) {
  static uint16_t port = 0;
  static const int listener = listening_socket(port);
  const bool as_upgrade_answer = !bytes.empty() && (bytes[0] & 1) != 0;
  if (!bytes.empty()) bytes.remove_prefix(1);

  std::thread server([&] { serve_once(listener, bytes, as_upgrade_answer); });
  Heard heard;
  auto link = Link::open(fmt::format("ws://127.0.0.1:{}/v1/link", port), "token", 5s,
                         [&heard](Frame frame) {
                           const std::lock_guard lock(heard.mutex);
                           heard.frames.push_back(std::move(frame));
                           heard.changed.notify_all();
                         });
  if (link) {
    // The server hangs up, so the link ends, and says so exactly once, last.
    std::unique_lock lock(heard.mutex);
    heard.changed.wait(lock, [&] {
      return !heard.frames.empty() && agentlink::heard(heard.frames.back()) == agentlink::Heard::End;
    });
    for (size_t i = 0; i + 1 < heard.frames.size(); ++i) {
      const Frame& frame = heard.frames[i];
      VEMLAR_CHECK(agentlink::heard(frame) != agentlink::Heard::End);
      VEMLAR_CHECK((agentlink::heard(frame) == agentlink::Heard::Poll) ==
                   (frame.kind == Frame::Kind::Text && frame.data == "poll"));
    }
    lock.unlock();
    link->reset();
  }
  server.join();
}

}  // namespace
}  // namespace vemlar::websocket

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vemlar::websocket::play({reinterpret_cast<const char*>(data), size});
  return 0;
}
