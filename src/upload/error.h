#pragma once

#include <cstdint>
#include <string>

#include "core/result.h"

namespace vemlar::upload {

// Why a call to the organisation server, or an upload pass, failed.
struct UploadError {
  enum class Kind {
    HttpClient,          // No answer, or one that cannot be read.
    CredentialRejected,  // A 401. Final once DeviceClient::revoked(), or when signed out here.
    InsecureBase,
    UnexpectedStatus,
    ConsentChangeRejected,
    ConsentChangeUnsupported,
    ProtocolMismatch,
    SecureStore,
    CorruptCredential,
    Encode,
    KeptAnswer,
    WireEncoding,
    Queue,
  };

  Kind kind;
  uint16_t status = 0;           // Of UnexpectedStatus.
  std::string api_version = {};  // Of ProtocolMismatch, as the server sent it.

  bool operator==(const UploadError&) const = default;
};

[[nodiscard]] std::string text(const UploadError& error);

template <typename T>
using Result = core::Result<T, UploadError>;

// The error side of a Result, for the kinds that carry nothing.
[[nodiscard]] inline auto fail(UploadError::Kind kind) { return core::fail(UploadError{kind}); }

}  // namespace vemlar::upload
