#include "stream/rtc/sctp.h"

#include <arpa/inet.h>
#include <usrsctp.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace vemlar::stream::rtc {
namespace {

// usrsctp is process-wide and runs its callbacks inside our calls: one lock, taken again by the
// callbacks on the same thread.
std::recursive_mutex& sctp_lock() {
  static std::recursive_mutex lock;
  return lock;
}

std::optional<std::chrono::steady_clock::time_point>& last_tick() {
  static std::optional<std::chrono::steady_clock::time_point> last;
  return last;
}

int conn_output(void* addr, void* buffer, size_t length, uint8_t, uint8_t) {
  static_cast<Sctp*>(addr)->on_packet(buffer, length);
  return 0;
}

void init_once() {
  static const bool done = [] {
    usrsctp_init_nothreads(0, conn_output, nullptr);
    usrsctp_sysctl_set_sctp_ecn_enable(0);
    // No heartbeats to a peer that only DTLS reaches; ICE consent watches the path.
    usrsctp_sysctl_set_sctp_heartbeat_interval_default(0);
    return true;
  }();
  (void)done;
}

int receive_cb(struct socket*, union sctp_sockstore, void* data, size_t length,
               struct sctp_rcvinfo info, int flags, void* ulp) {
  auto* self = static_cast<Sctp*>(ulp);
  if (data) {
    if (flags & MSG_NOTIFICATION) {
      if (length >= sizeof(sctp_notification::sn_header)) {
        const auto* n = static_cast<const sctp_notification*>(data);
        if (n->sn_header.sn_type == SCTP_ASSOC_CHANGE && length >= sizeof(sctp_assoc_change)) {
          uint16_t state = n->sn_assoc_change.sac_state;
          if (state == SCTP_COMM_UP || state == SCTP_RESTART) self->on_up(true);
          if (state == SCTP_COMM_LOST || state == SCTP_SHUTDOWN_COMP ||
              state == SCTP_CANT_STR_ASSOC)
            self->on_up(false);
        }
      }
    } else {
      self->on_message(info.rcv_sid, ntohl(info.rcv_ppid), (flags & MSG_EOR) != 0,
                       {static_cast<const uint8_t*>(data), length});
    }
    std::free(data);
  }
  return 1;
}

sockaddr_conn conn_address(void* self, uint16_t port) {
  sockaddr_conn a{};
  a.sconn_family = AF_CONN;
  a.sconn_port = htons(port);
  a.sconn_addr = self;
  return a;
}

}  // namespace

std::optional<SctpMessage> SctpInbox::piece(uint16_t stream, uint32_t ppid, bool end,
                                            std::span<const uint8_t> data) {
  auto it = std::find_if(partial_.begin(), partial_.end(),
                         [&](const Partial& p) { return p.stream == stream; });
  if (it == partial_.end()) {
    if (end) {
      if (data.size() > max_) return std::nullopt;
      return SctpMessage{stream, ppid, {data.begin(), data.end()}};
    }
    // A few streams at a time at most; more means a peer that never ends its messages.
    if (partial_.size() >= 16) return std::nullopt;
    partial_.push_back(Partial{stream, ppid, {}, false});
    it = partial_.end() - 1;
  }
  if (!it->too_large) {
    if (it->data.size() + data.size() > max_) {
      it->too_large = true;
      it->data.clear();
      it->data.shrink_to_fit();
    } else {
      it->data.insert(it->data.end(), data.begin(), data.end());
    }
  }
  if (!end) return std::nullopt;
  Partial done = std::move(*it);
  partial_.erase(it);
  if (done.too_large) return std::nullopt;
  return SctpMessage{done.stream, done.ppid, std::move(done.data)};
}

std::optional<std::string> parse_channel_open(std::span<const uint8_t> m) {
  // type, channel type, priority (2), reliability (4), label length (2), protocol length (2)
  if (m.size() < 12 || m[0] != 0x03) return std::nullopt;
  size_t label = static_cast<size_t>(m[8]) << 8 | m[9];
  size_t protocol = static_cast<size_t>(m[10]) << 8 | m[11];
  if (12 + label + protocol != m.size()) return std::nullopt;
  return std::string(m.begin() + 12, m.begin() + 12 + static_cast<std::ptrdiff_t>(label));
}

std::vector<uint8_t> channel_open(std::string_view label) {
  std::vector<uint8_t> m{0x03, 0x00, 0, 0, 0, 0, 0, 0};
  m.push_back(static_cast<uint8_t>(label.size() >> 8));
  m.push_back(static_cast<uint8_t>(label.size()));
  m.push_back(0);
  m.push_back(0);
  m.insert(m.end(), label.begin(), label.end());
  return m;
}

std::unique_ptr<Sctp> Sctp::make(uint16_t local_port, uint16_t remote_port, size_t max_message) {
  std::lock_guard lock(sctp_lock());
  init_once();
  std::unique_ptr<Sctp> s(new Sctp(max_message));
  s->remote_port_ = remote_port;
  usrsctp_register_address(s.get());
  s->registered_ = true;
  s->socket_ = usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, receive_cb, nullptr, 0, s.get());
  if (!s->socket_) return nullptr;
  usrsctp_set_non_blocking(s->socket_, 1);
  linger lg{1, 0};
  usrsctp_setsockopt(s->socket_, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  int on = 1;
  usrsctp_setsockopt(s->socket_, IPPROTO_SCTP, SCTP_NODELAY, &on, sizeof on);
  // Room for a file's whole send window (about 1 MiB of pieces, each in its envelope) with a
  // clipboard text beside it, so that a file does not wait on the buffer at every window's edge.
  int send_buffer = 4 << 20;
  int buffer = 1 << 20;
  usrsctp_setsockopt(s->socket_, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
  usrsctp_setsockopt(s->socket_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  sctp_assoc_value reset{SCTP_ALL_ASSOC, SCTP_ENABLE_RESET_STREAM_REQ};
  usrsctp_setsockopt(s->socket_, IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET, &reset, sizeof reset);
  sctp_initmsg init{};
  init.sinit_num_ostreams = 1024;
  init.sinit_max_instreams = 1024;
  usrsctp_setsockopt(s->socket_, IPPROTO_SCTP, SCTP_INITMSG, &init, sizeof init);
  sctp_event event{};
  event.se_assoc_id = SCTP_ALL_ASSOC;
  event.se_on = 1;
  event.se_type = SCTP_ASSOC_CHANGE;
  usrsctp_setsockopt(s->socket_, IPPROTO_SCTP, SCTP_EVENT, &event, sizeof event);
  sockaddr_conn local = conn_address(s.get(), local_port);
  if (usrsctp_bind(s->socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0)
    return nullptr;
  return s;
}

Sctp::~Sctp() {
  std::lock_guard lock(sctp_lock());
  if (socket_) usrsctp_close(socket_);
  if (registered_) usrsctp_deregister_address(this);
}

void Sctp::connect() {
  std::lock_guard lock(sctp_lock());
  sockaddr_conn remote = conn_address(this, remote_port_);
  (void)usrsctp_connect(socket_, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
}

void Sctp::receive(std::span<const uint8_t> packet) {
  if (packet.empty()) return;
  std::lock_guard lock(sctp_lock());
  usrsctp_conninput(this, packet.data(), packet.size(), 0);
}

void Sctp::tick(std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(sctp_lock());
  auto& last = last_tick();
  if (!last || now < *last) {
    last = now;
    return;
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - *last).count();
  if (ms <= 0) return;
  *last += std::chrono::milliseconds(ms);
  usrsctp_handle_timers(static_cast<uint32_t>(ms));
}

bool Sctp::send(uint16_t stream, uint32_t ppid, std::span<const uint8_t> data) {
  std::lock_guard lock(sctp_lock());
  if (!up_) return false;
  static const uint8_t kEmpty = 0;
  if (data.empty()) {
    // An empty message travels as one byte under its own PPID.
    ppid = ppid == kPpidString ? kPpidStringEmpty : kPpidBinaryEmpty;
    data = {&kEmpty, 1};
  }
  sctp_sndinfo info{};
  info.snd_sid = stream;
  info.snd_flags = SCTP_EOR;
  info.snd_ppid = htonl(ppid);
  ssize_t n = usrsctp_sendv(socket_, data.data(), data.size(), nullptr, 0, &info, sizeof info,
                            SCTP_SENDV_SNDINFO, 0);
  blocked_ = n < 0 && (errno == EWOULDBLOCK || errno == EAGAIN);
  return n == static_cast<ssize_t>(data.size());
}

// The callbacks may run inside another association's calls (usrsctp's timers are process-wide):
// what they fill is taken under the same lock.
std::vector<std::vector<uint8_t>> Sctp::take_packets() {
  std::lock_guard lock(sctp_lock());
  return std::exchange(packets_, {});
}
std::vector<Sctp::Event> Sctp::take_events() {
  std::lock_guard lock(sctp_lock());
  return std::exchange(events_, {});
}

void Sctp::on_packet(const void* data, size_t length) {
  auto* b = static_cast<const uint8_t*>(data);
  packets_.emplace_back(b, b + length);
}

void Sctp::on_message(uint16_t stream, uint32_t ppid, bool end, std::span<const uint8_t> data) {
  if (auto m = inbox_.piece(stream, ppid, end, data))
    events_.push_back(Event{Event::Kind::Message, std::move(*m)});
}

void Sctp::on_up(bool up) {
  if (up == up_) return;
  up_ = up;
  events_.push_back(Event{up ? Event::Kind::Up : Event::Kind::Down, {}});
}

}  // namespace vemlar::stream::rtc
