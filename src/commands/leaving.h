#pragma once

#include <cstdint>

#include "core/json.h"
#include "runtime/application.h"

// Signing this computer out of the organisation, and quitting.
namespace vemlar::commands {

struct SignOutView {
  bool signed_out = false;
  int64_t unsent = 0;  // Records still queued when the sign-out stopped to ask.

  static constexpr auto json_record() {
    return json::record(json::field("signedOut", &SignOutView::signed_out),
                        json::field("unsent", &SignOutView::unsent));
  }
  bool operator==(const SignOutView&) const = default;
};

// Adds "sign_out", "quit_request" and "clock_out_and_quit".
void register_leaving(runtime::CommandRegistry& registry);

}  // namespace vemlar::commands
