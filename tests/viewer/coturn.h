#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "stream/rtc/address.h"
#include "testing/process.h"
#include "testing/sandbox.h"

namespace vemlar::test {

using namespace std::chrono_literals;

inline void run(const std::vector<std::string>& arguments) {
  test::Process process(arguments);
  ASSERT_EQ(process.wait(), 0) << process.output();
}

inline bool accepts_tcp(uint16_t port) {
  core::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_storage ss{};
  const socklen_t len = stream::rtc::Address::v4({127, 0, 0, 1}, port).to_sockaddr(ss);
  return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&ss), len) == 0;
}

// coturn on loopback, TLS only, with a certificate for "localhost" that the test alone trusts.
class Coturn {
 public:
  static constexpr uint16_t kPort = 15349;

  Coturn() {
    run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", dir_ / "key.pem", "-out", dir_ / "cert.pem", "-days", "2", "-subj",
         "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"});
    process_.emplace(std::vector<std::string>{"turnserver",
                                              "-n",
                                              "--no-cli",
                                              "--listening-ip=127.0.0.1",
                                              "--relay-ip=127.0.0.1",
                                              "--tls-listening-port=" + std::to_string(kPort),
                                              "--no-udp",
                                              "--no-tcp",
                                              "--no-dtls",
                                              "--min-port=49160",
                                              "--max-port=49200",
                                              "--lt-cred-mech",
                                              "--user=test:secret",
                                              "--realm=vemlar.test",
                                              "--cert=" + (dir_ / "cert.pem").string(),
                                              "--pkey=" + (dir_ / "key.pem").string(),
                                              "--allow-loopback-peers",
                                              "--no-multicast-peers",
                                              "--log-file=stdout",
                                              "--simple-log",
                                              "--pidfile=" + (dir_ / "turnserver.pid").string(),
                                              "--userdb=" + (dir_ / "turndb").string()});
    for (int i = 0; i < 500 && !accepts_tcp(kPort); ++i) std::this_thread::sleep_for(10ms);
  }
  [[nodiscard]] std::string ca() const { return dir_ / "cert.pem"; }
  [[nodiscard]] std::string output() const { return process_->output(); }

 private:
  TempDir dir_;
  std::optional<Process> process_;
};

}  // namespace vemlar::test
