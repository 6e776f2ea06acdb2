#include "upload/error.h"

#include <string_view>

#include <fmt/core.h>

#include "core/panic.h"
#include "core/text.h"

namespace vemlar::upload {
namespace {

// The text comes from the server and ends up on terminals and in reports.
std::string escaped(std::string_view raw) {
  using namespace std::string_view_literals;
  constexpr auto kSpecial = "\"\\\n\r\t\0"sv;
  constexpr auto kLetters = "\"\\nrt0"sv;
  std::string out;
  while (!raw.empty()) {
    const std::string_view bytes = core::first_scalars(raw, 1);
    const uint32_t scalar = core::pop_scalar(raw);
    if (const size_t special = kSpecial.find(bytes[0]); special != std::string_view::npos) {
      out += {'\\', kLetters[special]};
    } else if (scalar < 0x20 || (scalar >= 0x7f && scalar < 0xa0)) {
      out += fmt::format("\\u{{{:x}}}", scalar);
    } else {
      out += bytes;
    }
  }
  return out;
}

}  // namespace

std::string text(const UploadError& error) {
  using Kind = UploadError::Kind;
  switch (error.kind) {
    case Kind::HttpClient:
      return "HTTP client error";
    case Kind::CredentialRejected:
      return "device credential rejected";
    case Kind::InsecureBase:
      return "insecure (non-https) base URL";
    case Kind::UnexpectedStatus:
      return fmt::format("unexpected HTTP status {}", error.status);
    case Kind::ConsentChangeRejected:
      return "consent change rejected: notice changed or scope not pending";
    case Kind::ConsentChangeUnsupported:
      return "server does not support consent change";
    case Kind::ProtocolMismatch:
      return fmt::format("ingestion protocol mismatch: server apiVersion \"{}\"",
                         escaped(error.api_version));
    case Kind::SecureStore:
      return "OS secure store unavailable";
    case Kind::CorruptCredential:
      return "stored device credential is corrupt";
    case Kind::Encode:
      return "could not encode request";
    case Kind::KeptAnswer:
      return "could not read a kept server answer";
    case Kind::WireEncoding:
      return "wire encoding failed";
    case Kind::Queue:
      return "queue error";
  }
  core::panic("unknown upload error");
}

}  // namespace vemlar::upload
