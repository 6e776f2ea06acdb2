#include "stream/rtc/udp.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/random.h"
#include "stream/rtc/stun.h"

namespace vemlar::stream::rtc {

namespace {

using std::chrono::milliseconds;

bool set_read_timeout(int fd, milliseconds wait) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(wait).count();
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(us / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
  return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

RtcResult<core::UniqueFd> udp_socket(const Address& bind_to) {
  core::UniqueFd fd(
      socket(bind_to.is_v4() ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
  if (fd.get() < 0) return core::fail(os_err());
  sockaddr_storage ss{};
  const socklen_t len = bind_to.to_sockaddr(ss);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&ss), len) != 0) {
    return core::fail(os_err());
  }
  return fd;
}

RtcResult<Address> local_address(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return core::fail(os_err());
  const auto address = Address::from_sockaddr(reinterpret_cast<const sockaddr*>(&ss));
  if (!address) return core::fail(err("the socket has no IP address"));
  return *address;
}

// The first 12 bytes of a random (version 4) UUID.
stun::TransactionId probe_id() {
  std::array<uint8_t, 16> uuid{};
  if (!core::fill_random(uuid)) {
    for (size_t i = 0; i < uuid.size(); i += 8) {
      const uint64_t r = core::random_u64();
      std::memcpy(&uuid[i], &r, 8);
    }
  }
  uuid[6] = static_cast<uint8_t>((uuid[6] & 0x0F) | 0x40);
  uuid[8] = static_cast<uint8_t>((uuid[8] & 0x3F) | 0x80);
  stun::TransactionId id{};
  std::copy_n(uuid.begin(), id.size(), id.begin());
  return id;
}

}  // namespace

Waker::Waker() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Waker::~Waker() {
  if (fd_ >= 0) close(fd_);
}

void Waker::wake() {
  if (fd_ < 0) return;
  const uint64_t one = 1;
  (void)!write(fd_, &one, sizeof one);
}

void Waker::clear() {
  if (fd_ < 0) return;
  uint64_t count = 0;
  (void)!read(fd_, &count, sizeof count);
}

RtcResult<std::vector<Address>> resolve(const settings::Endpoint& endpoint) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;  // one entry per address, not one per socket type
  addrinfo* found = nullptr;
  const std::string port = std::to_string(endpoint.port);
  if (const int rc = getaddrinfo(endpoint.host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    return core::fail(err(rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc)));
  }
  std::vector<Address> addresses;
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    if (auto a = Address::from_sockaddr(ai->ai_addr)) addresses.push_back(*a);
  }
  freeaddrinfo(found);
  return addresses;
}

RtcResult<Address> local_ip_towards(const settings::Endpoint& routing) {
  auto addresses = resolve(routing);
  if (!addresses) return core::fail(addresses.error());
  const auto v4 = std::find_if(addresses->begin(), addresses->end(),
                               [](const Address& a) { return a.is_v4(); });
  if (v4 == addresses->end()) return core::fail(err("no IPv4 address for the routing address"));
  auto fd = udp_socket(Address{});
  if (!fd) return core::fail(fd.error());
  sockaddr_storage ss{};
  const socklen_t len = v4->to_sockaddr(ss);
  if (connect(fd->get(), reinterpret_cast<const sockaddr*>(&ss), len) != 0) {
    return core::fail(os_err());
  }
  auto local = local_address(fd->get());
  if (!local) return core::fail(local.error());
  local->port = 0;
  return *local;
}

RtcResult<std::unique_ptr<Udp>> Udp::bind(const Address& address) {
  auto fd = udp_socket(address);
  if (!fd) return core::fail(fd.error());
  auto local = local_address(fd->get());
  if (!local) return core::fail(local.error());
  return std::unique_ptr<Udp>(new Udp(std::move(*fd), *local));
}

RtcResult<void> Udp::send(const Address& to, std::span<const uint8_t> bytes) {
  sockaddr_storage ss{};
  const socklen_t len = to.to_sockaddr(ss);
  (void)sendto(socket_.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&ss), len);
  return {};
}

RtcResult<void> Udp::recv(milliseconds wait, std::vector<Datagram>& out) {
  // The floor keeps the RTC loop from spinning when it has nothing to wait for.
  wait = std::max(wait, milliseconds(1));
  int flags = 0;
  if (waker_ && waker_->fd() >= 0) {
    std::array<pollfd, 2> fds{pollfd{socket_.get(), POLLIN, 0}, pollfd{waker_->fd(), POLLIN, 0}};
    if (poll(fds.data(), fds.size(), static_cast<int>(wait.count())) < 0 && errno != EINTR)
      return core::fail(os_err());
    if ((fds[1].revents & POLLIN) != 0) waker_->clear();
    if ((fds[0].revents & (POLLIN | POLLERR)) == 0) return {};
    flags = MSG_DONTWAIT;
  } else if (!set_read_timeout(socket_.get(), wait)) {
    return core::fail(os_err());
  }
  std::vector<uint8_t> buffer(kMaxDatagram, 0);
  sockaddr_storage from{};
  socklen_t from_len = sizeof from;
  const ssize_t n = recvfrom(socket_.get(), buffer.data(), buffer.size(), flags,
                             reinterpret_cast<sockaddr*>(&from), &from_len);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return {};
    return core::fail(os_err());
  }
  const auto source = Address::from_sockaddr(reinterpret_cast<const sockaddr*>(&from));
  if (!source) return {};
  buffer.resize(static_cast<size_t>(n));
  out.push_back({*source, std::move(buffer)});
  return {};
}

bool probe_udp(const settings::Endpoint& server, milliseconds timeout) {
  // A zero wait would mean "forever" to the socket; the probe must end.
  if (timeout <= milliseconds(0)) return false;
  const auto addresses = resolve(server);
  if (!addresses) return false;
  const auto v4 = std::find_if(addresses->begin(), addresses->end(),
                               [](const Address& a) { return a.is_v4(); });
  if (v4 == addresses->end()) return false;
  auto fd = udp_socket(Address{});
  if (!fd) return false;

  const stun::TransactionId id = probe_id();
  const auto request =
      stun::encode(stun::Message::make(stun::Method::Binding, stun::Class::Request, id));
  sockaddr_storage ss{};
  const socklen_t len = v4->to_sockaddr(ss);
  if (sendto(fd->get(), request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&ss), len) !=
      static_cast<ssize_t>(request.size())) {
    return false;
  }
  if (!set_read_timeout(fd->get(), timeout)) return false;
  uint8_t answer[512] = {};
  const ssize_t n = recv(fd->get(), answer, sizeof answer, 0);
  // Only the type and the id matter: a server that answers at all, to us, is reachable.
  return n >= 20 && answer[0] == 0x01 && answer[1] == 0x01 &&
         std::memcmp(answer + 8, id.data(), id.size()) == 0;
}

bool probe_udp(milliseconds timeout) { return probe_udp(settings::stun_server(), timeout); }

}  // namespace vemlar::stream::rtc
