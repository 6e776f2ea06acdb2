#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "testserver/link.h"

namespace vemlar::testserver {

// "/v1/link" over TLS, on a port of its own on 127.0.0.1, with the certificate and key of the PEM
// file given. The link decides and records as it does for plain connections. Throws
// std::system_error when it cannot listen, and std::exception when the file is no certificate.
class TlsLink {
 public:
  TlsLink(Link& link, const std::filesystem::path& pem);
  ~TlsLink();

  [[nodiscard]] uint16_t port() const;

 private:
  class Loop;
  std::unique_ptr<Loop> loop_;
};

}  // namespace vemlar::testserver
