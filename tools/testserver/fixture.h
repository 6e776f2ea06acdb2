#pragma once

#include "core/async.h"
#include "core/manual_clock.h"
#include "model/clock_error.h"
#include "testserver/organisation.h"
#include "upload/client.h"

namespace vemlar::test {

[[nodiscard]] inline upload::DeviceCredential credential_of(const testserver::Device& device) {
  return {device.id, device.tenant_id, device.secret};
}

// A running server and the client of a computer enrolled with it, both on one manual clock. A base
// for test fixtures, or a local in a benchmark.
struct ServerFixture {
  ServerFixture() { clock_error::forget(); }
  // The runtime waits for requests in flight, so those are cut off first.
  ~ServerFixture() { server.refuse_connections(); }

  // Another client of the same computer, with no token yet.
  [[nodiscard]] upload::DeviceClient new_client() {
    return upload::DeviceClient::create(runtime, server.url(), credential).value();
  }

  core::ManualClock clock;
  testserver::Organisation org{clock};
  testserver::Server& server = org.server;
  upload::DeviceCredential credential = credential_of(org.devices.enrol());
  core::AsyncRuntime runtime{clock};
  // Goes before the runtime does: give a spawned task a new_client() of its own instead.
  upload::DeviceClient client = new_client();
};

}  // namespace vemlar::test
