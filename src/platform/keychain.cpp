#include "platform/keychain.h"

namespace vemlar::platform {

std::string_view text(KeychainError) { return "keychain unavailable"; }

}  // namespace vemlar::platform
