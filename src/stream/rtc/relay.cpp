#include "stream/rtc/relay.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/files.h"
#include "core/panic.h"
#include "stream/rtc/udp.h"

namespace vemlar::stream::rtc {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr std::string_view kClosed = "the TURN server closed the connection";
constexpr std::string_view kNoAllocation = "no relay allocation in time";
constexpr std::string_view kBroken = "the TURN server's stream cannot be read";
// A write that cannot go out for this long means the server has stopped reading.
constexpr milliseconds kWriteTimeout{5000};

struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

std::string tls_error_text(std::string_view what) {
  std::string text(what);
  const unsigned long code = ERR_get_error();
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  ERR_clear_error();
  return text;
}

// A socket BIO that never raises SIGPIPE: the agent does not ignore that signal, and a server that
// goes away must be an error, not the end of the process.
int bio_write(BIO* bio, const char* data, int len) {
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
  BIO_clear_retry_flags(bio);
  const ssize_t n = ::send(fd, data, static_cast<size_t>(len), MSG_NOSIGNAL);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    BIO_set_retry_write(bio);
  }
  return static_cast<int>(n);
}

int bio_read(BIO* bio, char* data, int len) {
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
  BIO_clear_retry_flags(bio);
  const ssize_t n = ::recv(fd, data, static_cast<size_t>(len), 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    BIO_set_retry_read(bio);
  }
  return static_cast<int>(n);
}

long bio_ctrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int bio_create(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

BIO* socket_bio(int fd) {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vemlar tcp");
    BIO_meth_set_write(m, bio_write);
    BIO_meth_set_read(m, bio_read);
    BIO_meth_set_ctrl(m, bio_ctrl);
    BIO_meth_set_create(m, bio_create);
    return m;
  }();
  BIO* bio = BIO_new(method);
  if (bio != nullptr) BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
  return bio;
}

// Waits for the socket; false when the time is up.
RtcResult<bool> wait_for(int fd, short events, milliseconds wait) {
  pollfd p{fd, events, 0};
  const int rc = ::poll(&p, 1, static_cast<int>(std::max<milliseconds::rep>(wait.count(), 0)));
  if (rc < 0) {
    if (errno == EINTR) return false;
    return core::fail(os_err());
  }
  return rc > 0;
}

milliseconds until(steady_clock::time_point deadline) {
  const auto left = deadline - steady_clock::now();
  // Rounded up, so a wait never ends just short of the deadline and spins.
  return std::chrono::ceil<milliseconds>(std::max(left, steady_clock::duration::zero()));
}

RtcResult<core::UniqueFd> connect_tcp(const Address& server) {
  core::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP));
  if (fd.get() < 0) return core::fail(os_err());
  sockaddr_storage ss{};
  const socklen_t len = server.to_sockaddr(ss);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&ss), len) != 0 &&
      errno != EINPROGRESS) {
    return core::fail(os_err());
  }
  const auto ready = wait_for(fd.get(), POLLOUT, Relay::kConnectTimeout);
  if (!ready) return core::fail(ready.error());
  if (!*ready) return core::fail(err(std::make_error_code(std::errc::timed_out)));
  int error = 0;
  socklen_t error_len = sizeof error;
  if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &error_len) != 0) {
    return core::fail(os_err());
  }
  if (error != 0) return core::fail(err(std::error_code(error, std::system_category())));
  const int on = 1;
  if (setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
    return core::fail(os_err());
  }
  return fd;
}

}  // namespace

struct Relay::Tls {
  core::UniqueFd socket;
  std::unique_ptr<SSL_CTX, SslCtxFree> ctx;
  std::unique_ptr<SSL, SslFree> ssl;
};

namespace {

// What other TLS clients do by default: the chain against the trust store, and the name.
RtcResult<void> start_tls(Relay::Tls& tls, const std::string& host,
                          steady_clock::time_point deadline) {
  ERR_clear_error();
  tls.ctx.reset(SSL_CTX_new(TLS_client_method()));
  if (!tls.ctx) return core::fail(err(tls_error_text("TLS setup")));
  SSL_CTX_set_min_proto_version(tls.ctx.get(), TLS1_2_VERSION);
  // An end of stream is an end of stream: TURN's framing shows any message cut short.
  SSL_CTX_set_options(tls.ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_verify(tls.ctx.get(), SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_set_default_verify_paths(tls.ctx.get()) != 1) {
    return core::fail(err(tls_error_text("TLS trust store")));
  }
  tls.ssl.reset(SSL_new(tls.ctx.get()));
  BIO* bio = tls.ssl ? socket_bio(tls.socket.get()) : nullptr;
  if (bio == nullptr) return core::fail(err(tls_error_text("TLS setup")));
  SSL_set_bio(tls.ssl.get(), bio, bio);

  if (Address::parse_ip(host)) {
    // An address is checked against the certificate's IP entries and is no server name.
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls.ssl.get()), host.c_str()) != 1) {
      return core::fail(err(tls_error_text("TLS setup")));
    }
  } else if (SSL_set_tlsext_host_name(tls.ssl.get(), host.c_str()) != 1 ||
             SSL_set1_host(tls.ssl.get(), host.c_str()) != 1) {
    return core::fail(err(tls_error_text("TLS setup")));
  }

  while (true) {
    ERR_clear_error();
    errno = 0;
    const int rc = SSL_connect(tls.ssl.get());
    if (rc == 1) return {};
    const int error = SSL_get_error(tls.ssl.get(), rc);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      const milliseconds left = until(deadline);
      if (left <= milliseconds(0)) return core::fail(err(kNoAllocation));
      const auto ready =
          wait_for(tls.socket.get(), error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, left);
      if (!ready) return core::fail(ready.error());
      continue;
    }
    if (const long verify = SSL_get_verify_result(tls.ssl.get()); verify != X509_V_OK) {
      ERR_clear_error();
      return core::fail(err(std::string("TLS handshake: certificate verify failed: ") +
                            X509_verify_cert_error_string(verify)));
    }
    if (error == SSL_ERROR_SYSCALL && errno != 0) return core::fail(os_err());
    if (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)) {
      return core::fail(err("TLS handshake: the TURN server closed the connection"));
    }
    return core::fail(err(tls_error_text("TLS handshake")));
  }
}

}  // namespace

Relay::Relay(std::unique_ptr<Tls> tls, TurnConfig config, Address local, Address server)
    : tls_(std::move(tls)),
      turn_(std::move(config)),
      base_(steady_clock::now()),
      local_(local),
      server_(server),
      relayed_(local) {}

Relay::~Relay() = default;

RtcResult<std::unique_ptr<Relay>> Relay::allocate(std::string_view username,
                                                  std::string_view credential,
                                                  milliseconds deadline) {
  return allocate(settings::relay_server(), username, credential, deadline);
}

RtcResult<std::unique_ptr<Relay>> Relay::allocate(const settings::Endpoint& server,
                                                  std::string_view username,
                                                  std::string_view credential,
                                                  milliseconds deadline) {
  const auto addresses = resolve(server);
  if (!addresses) return core::fail(addresses.error());
  const auto v4 = std::find_if(addresses->begin(), addresses->end(),
                               [](const Address& a) { return a.is_v4(); });
  if (v4 == addresses->end()) return core::fail(err("no IPv4 address for the TURN server"));

  auto tls = std::make_unique<Tls>();
  auto socket = connect_tcp(*v4);
  if (!socket) return core::fail(socket.error());
  tls->socket = std::move(*socket);
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(tls->socket.get(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    return core::fail(os_err());
  }
  const auto local = Address::from_sockaddr(reinterpret_cast<const sockaddr*>(&ss));
  if (!local) return core::fail(err("the TCP connection has no local address"));

  // The handshake has no time-out of its own: a server that accepts and then stalls must not
  // hold the session's setup beyond the allocation's deadline.
  const auto until_deadline = steady_clock::now() + deadline;
  if (auto started = start_tls(*tls, server.host, until_deadline); !started) {
    return core::fail(started.error());
  }

  TurnConfig config;
  config.username = std::string(username);
  config.password = std::string(credential);
  std::unique_ptr<Relay> relay(new Relay(std::move(tls), std::move(config), *local, *v4));
  relay->turn_.allocate(relay->local_, relay->server_, relay->now());
  VEMLAR_TRY(relay->pump());

  std::vector<Datagram> scratch;
  while (true) {
    const milliseconds left = until(until_deadline);
    if (left <= milliseconds(0)) return core::fail(err(kNoAllocation));
    if (relay->turn_.allocated()) {
      relay->relayed_ = *relay->turn_.relayed_address();
      return relay;
    }
    // Refused for good (credentials, quota): waiting out the deadline would change nothing.
    if (relay->turn_.state() == TurnClient::State::Failed) return core::fail(err(kNoAllocation));
    VEMLAR_TRY(relay->read_into(std::min(kAllocationRead, left), scratch));
    scratch.clear();
  }
}

TurnTime Relay::now() const {
  return std::chrono::duration_cast<TurnTime>(steady_clock::now() - base_);
}

RtcResult<void> Relay::write(std::span<const uint8_t> bytes) {
  SSL* ssl = tls_->ssl.get();
  while (true) {
    ERR_clear_error();
    errno = 0;
    const int n = SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
    if (n > 0) return {};
    const int error = SSL_get_error(ssl, n);
    if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) {
      const auto ready = wait_for(tls_->socket.get(),
                                  error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, kWriteTimeout);
      if (!ready) return core::fail(ready.error());
      if (!*ready) return core::fail(err(std::make_error_code(std::errc::timed_out)));
      continue;
    }
    if (error == SSL_ERROR_ZERO_RETURN) return core::fail(err(kClosed));
    if (error == SSL_ERROR_SYSCALL && errno != 0) return core::fail(os_err());
    return core::fail(err(tls_error_text("TLS write")));
  }
}

RtcResult<void> Relay::pump() {
  turn_.handle_timeout(now());
  while (const auto message = turn_.poll_transmit()) VEMLAR_TRY(write(*message));
  while (turn_.poll_event()) {
  }
  return {};
}

RtcResult<void> Relay::read_into(milliseconds wait, std::vector<Datagram>& out) {
  SSL* ssl = tls_->ssl.get();
  // Bytes that TLS has already decrypted are not seen by poll.
  if (SSL_pending(ssl) == 0) {
    const auto ready = wait_for(tls_->socket.get(), POLLIN, std::max(wait, milliseconds(1)));
    if (!ready) return core::fail(ready.error());
    if (!*ready) return pump();
  }
  std::vector<uint8_t> buffer(kReadBuffer, 0);
  ERR_clear_error();
  errno = 0;
  const int n = SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()));
  if (n <= 0) {
    const int error = SSL_get_error(ssl, n);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return pump();
    if (error == SSL_ERROR_ZERO_RETURN) return core::fail(err(kClosed));
    // coturn closes with a reset (it lingers for no one): that, too, is the server hanging up.
    if (error == SSL_ERROR_SYSCALL && errno != 0 && errno != ECONNRESET) {
      return core::fail(os_err());
    }
    if (error == SSL_ERROR_SYSCALL) return core::fail(err(kClosed));
    return core::fail(err(tls_error_text("TLS read")));
  }
  const TurnTime at = now();
  for (auto data = turn_.handle_input({buffer.data(), static_cast<size_t>(n)}, at); data;
       data = turn_.poll_peer_data()) {
    out.push_back({data->peer, std::move(data->data)});
  }
  // Past a message that cannot be framed nothing more can be read from the stream.
  if (turn_.stream_broken()) return core::fail(err(kBroken));
  return pump();
}

RtcResult<void> Relay::send(const Address& to, std::span<const uint8_t> bytes) {
  const TurnTime at = now();
  if (!turn_.has_permission(to, at)) {
    (void)turn_.create_permission(to, at);
    return pump();
  }
  const auto message = turn_.send_to(to, bytes, at);
  if (!message) return core::fail(err("TURN send: " + std::string(name(message.error()))));
  return write(*message);
}

RtcResult<void> Relay::recv(milliseconds wait, std::vector<Datagram>& out) {
  return read_into(wait, out);
}

RtcResult<void> Relay::permit(std::span<const Address> peers) {
  const TurnTime at = now();
  for (const Address& peer : peers) (void)turn_.create_permission(peer, at);
  return pump();
}

}  // namespace vemlar::stream::rtc
