#pragma once

// What a C++ program needs to drive webrtc_viewer.mjs: the files it talks through, each written
// whole, and a STUN server that answers as an open network would.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

namespace vemlar::test {

inline std::optional<std::string> read_whole(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// By rename, so that the reader never sees half of it.
inline void put_whole(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::path part = file;
  part += ".part";
  std::ofstream(part) << text;
  std::filesystem::rename(part, file);
}

inline std::optional<std::string> wait_file(const std::filesystem::path& file,
                                            std::chrono::milliseconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
    if (auto text = read_whole(file)) return text;
  }
  return std::nullopt;
}

// On loopback; answers every binding request with a success.
class StunServer {
 public:
  StunServer() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    timeval wait{.tv_sec = 0, .tv_usec = 100'000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    thread_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        uint8_t bytes[1500];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t got =
            ::recvfrom(fd_, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (got < 20) continue;
        bytes[0] = 0x01;
        bytes[1] = 0x01;
        bytes[2] = bytes[3] = 0;
        ::sendto(fd_, bytes, 20, 0, reinterpret_cast<sockaddr*>(&from), length);
      }
    });
  }
  ~StunServer() {
    thread_.request_stop();
    thread_.join();
    ::close(fd_);
  }
  StunServer(const StunServer&) = delete;
  StunServer& operator=(const StunServer&) = delete;

  // Zero when it could not bind.
  [[nodiscard]] uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::jthread thread_;
};

}  // namespace vemlar::test
