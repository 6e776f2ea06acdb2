#include "stream/rtc/dtls.h"

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <utility>

namespace vemlar::stream::rtc {

struct Certificate::Keys {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  ~Keys() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

Certificate::~Certificate() = default;

namespace {

std::string der_fingerprint(X509* cert) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (X509_digest(cert, EVP_sha256(), digest, &len) != 1) return {};
  std::string text;
  for (unsigned i = 0; i < len; ++i) {
    if (i) text += ':';
    text += fmt::format("{:02X}", digest[i]);
  }
  return text;
}

std::string openssl_error(std::string_view what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(what);
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return fmt::format("{}: {}", what, buf);
}

}  // namespace

std::shared_ptr<Certificate> Certificate::generate() {
  auto keys = std::make_unique<Keys>();
  keys->key = EVP_EC_gen("P-256");
  keys->cert = X509_new();
  if (!keys->key || !keys->cert) return nullptr;
  uint64_t serial = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) != 1) return nullptr;
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(keys->cert), serial >> 1);
  X509_set_version(keys->cert, 2);
  X509_gmtime_adj(X509_getm_notBefore(keys->cert), -86'400);
  X509_gmtime_adj(X509_getm_notAfter(keys->cert), 30L * 86'400);
  X509_NAME* name = X509_get_subject_name(keys->cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("vemlar"), -1, -1, 0);
  X509_set_issuer_name(keys->cert, name);
  X509_set_pubkey(keys->cert, keys->key);
  if (X509_sign(keys->cert, keys->key, EVP_sha256()) == 0) return nullptr;
  std::shared_ptr<Certificate> cert(new Certificate());
  cert->fingerprint_ = der_fingerprint(keys->cert);
  cert->keys_ = std::move(keys);
  return cert;
}

struct Dtls::Impl {
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  BIO* in = nullptr;   // owned by ssl
  BIO* out = nullptr;  // owned by ssl
  ~Impl() {
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  }
};

std::unique_ptr<Dtls> Dtls::make(std::shared_ptr<Certificate> certificate, bool server,
                                 std::string peer_fingerprint) {
  if (!certificate) return nullptr;
  std::unique_ptr<Dtls> dtls(new Dtls());
  dtls->impl_ = std::make_unique<Impl>();
  Impl& i = *dtls->impl_;
  i.ctx = SSL_CTX_new(DTLS_method());
  if (!i.ctx) return nullptr;
  SSL_CTX_set_min_proto_version(i.ctx, DTLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(i.ctx, DTLS1_2_VERSION);
  if (SSL_CTX_use_certificate(i.ctx, certificate->keys().cert) != 1 ||
      SSL_CTX_use_PrivateKey(i.ctx, certificate->keys().key) != 1)
    return nullptr;
  // The peer's certificate is self-signed too: it is trusted through the fingerprint that the
  // signalling carried, checked once the handshake has it.
  SSL_CTX_set_verify(i.ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                     [](int, X509_STORE_CTX*) { return 1; });
  if (SSL_CTX_set_tlsext_use_srtp(i.ctx, "SRTP_AEAD_AES_128_GCM:SRTP_AES128_CM_SHA1_80") != 0)
    return nullptr;
  SSL_CTX_set_read_ahead(i.ctx, 1);
  i.ssl = SSL_new(i.ctx);
  i.in = BIO_new(BIO_s_mem());
  i.out = BIO_new(BIO_s_mem());
  if (!i.ssl || !i.in || !i.out) return nullptr;
  BIO_set_mem_eof_return(i.in, -1);
  BIO_set_mem_eof_return(i.out, -1);
  SSL_set_bio(i.ssl, i.in, i.out);
  SSL_set_options(i.ssl, SSL_OP_NO_QUERY_MTU);
  SSL_set_mtu(i.ssl, kMtu);
  DTLS_set_link_mtu(i.ssl, kMtu);
  if (server)
    SSL_set_accept_state(i.ssl);
  else
    SSL_set_connect_state(i.ssl);
  dtls->certificate_ = std::move(certificate);
  dtls->peer_fingerprint_ = std::move(peer_fingerprint);
  dtls->server_ = server;
  return dtls;
}

Dtls::~Dtls() = default;

void Dtls::fail(std::string text) {
  if (state_ == State::Failed) return;
  state_ = State::Failed;
  error_ = std::move(text);
}

void Dtls::start() {
  if (!server_) advance();
}

void Dtls::advance() {
  if (state_ != State::Handshaking) return;
  int rc = SSL_do_handshake(impl_->ssl);
  if (rc == 1) {
    X509* peer = SSL_get1_peer_certificate(impl_->ssl);
    std::string seen = peer ? der_fingerprint(peer) : std::string();
    X509_free(peer);
    if (seen.empty() || seen != peer_fingerprint_) {
      fail("DTLS certificate does not match the fingerprint");
    } else if (!SSL_get_selected_srtp_profile(impl_->ssl)) {
      fail("DTLS negotiated no SRTP profile");
    } else {
      state_ = State::Connected;
    }
  } else {
    int e = SSL_get_error(impl_->ssl, rc);
    if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE)
      fail(openssl_error("DTLS handshake failed"));
  }
  drain_output();
}

void Dtls::receive(std::span<const uint8_t> datagram) {
  if (state_ == State::Failed || state_ == State::Closed || datagram.empty()) return;
  // One datagram at a time: the record layer reads what the buffer holds as one datagram.
  if (BIO_write(impl_->in, datagram.data(), static_cast<int>(datagram.size())) <= 0) return;
  if (state_ == State::Handshaking) advance();
  if (state_ != State::Connected) {
    BIO_reset(impl_->in);
    return;
  }
  uint8_t buf[16'384];
  for (;;) {
    int n = SSL_read(impl_->ssl, buf, sizeof buf);
    if (n > 0) {
      received_.emplace_back(buf, buf + n);
      continue;
    }
    int e = SSL_get_error(impl_->ssl, n);
    if (e == SSL_ERROR_ZERO_RETURN) {
      state_ = State::Closed;
    } else if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
      // A record that does not decrypt is dropped by the record layer; anything else ends it.
      fail(openssl_error("DTLS read failed"));
    }
    break;
  }
  BIO_reset(impl_->in);
  ERR_clear_error();
  drain_output();
}

bool Dtls::write(std::span<const uint8_t> data) {
  if (state_ != State::Connected || data.empty()) return false;
  int n = SSL_write(impl_->ssl, data.data(), static_cast<int>(data.size()));
  drain_output();
  ERR_clear_error();
  return n == static_cast<int>(data.size());
}

void Dtls::close() {
  if (state_ == State::Connected || state_ == State::Handshaking) {
    SSL_shutdown(impl_->ssl);
    ERR_clear_error();
    drain_output();
  }
  if (state_ != State::Failed) state_ = State::Closed;
}

std::optional<std::chrono::microseconds> Dtls::timeout() const {
  if (state_ != State::Handshaking) return std::nullopt;
  timeval tv{};
  if (DTLSv1_get_timeout(impl_->ssl, &tv) != 1) return std::nullopt;
  return std::chrono::seconds(tv.tv_sec) + std::chrono::microseconds(tv.tv_usec);
}

void Dtls::handle_timeout() {
  if (state_ != State::Handshaking) return;
  if (DTLSv1_handle_timeout(impl_->ssl) < 0) fail(openssl_error("DTLS handshake timed out"));
  drain_output();
}

// A memory buffer holds a flight as one run of records: cut it at record boundaries into
// datagrams no larger than the MTU.
void Dtls::drain_output() {
  std::vector<uint8_t> pending(static_cast<size_t>(BIO_ctrl_pending(impl_->out)));
  if (pending.empty()) return;
  int n = BIO_read(impl_->out, pending.data(), static_cast<int>(pending.size()));
  if (n <= 0) return;
  pending.resize(static_cast<size_t>(n));
  std::vector<uint8_t> datagram;
  size_t at = 0;
  while (at + 13 <= pending.size()) {
    size_t len = 13 + (static_cast<size_t>(pending[at + 11]) << 8 | pending[at + 12]);
    if (at + len > pending.size()) break;
    if (!datagram.empty() && datagram.size() + len > kMtu) {
      datagrams_.push_back(std::move(datagram));
      datagram.clear();
    }
    datagram.insert(datagram.end(), pending.begin() + at, pending.begin() + at + len);
    at += len;
  }
  if (!datagram.empty()) datagrams_.push_back(std::move(datagram));
}

std::vector<std::vector<uint8_t>> Dtls::take_datagrams() { return std::exchange(datagrams_, {}); }
std::vector<std::vector<uint8_t>> Dtls::take_received() { return std::exchange(received_, {}); }

std::optional<SrtpKeys> Dtls::srtp_keys() const {
  if (state_ != State::Connected) return std::nullopt;
  const SRTP_PROTECTION_PROFILE* p = SSL_get_selected_srtp_profile(impl_->ssl);
  if (!p) return std::nullopt;
  SrtpKeys keys;
  keys.profile =
      p->id == SRTP_AEAD_AES_128_GCM ? SrtpProfile::AeadAes128Gcm : SrtpProfile::Aes128CmSha1_80;
  size_t k = SrtpSession::key_length(keys.profile), s = SrtpSession::salt_length(keys.profile);
  std::vector<uint8_t> material(2 * (k + s));
  static constexpr char kLabel[] = "EXTRACTOR-dtls_srtp";
  if (SSL_export_keying_material(impl_->ssl, material.data(), material.size(), kLabel,
                                 sizeof kLabel - 1, nullptr, 0, 0) != 1)
    return std::nullopt;
  // client key, server key, client salt, server salt
  auto part = [&](size_t key_at, size_t salt_at) {
    std::vector<uint8_t> out(material.begin() + key_at, material.begin() + key_at + k);
    out.insert(out.end(), material.begin() + salt_at, material.begin() + salt_at + s);
    return out;
  };
  auto client = part(0, 2 * k);
  auto server = part(k, 2 * k + s);
  keys.local = server_ ? server : client;
  keys.remote = server_ ? client : server;
  return keys;
}

}  // namespace vemlar::stream::rtc
