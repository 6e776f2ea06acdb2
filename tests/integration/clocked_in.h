#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "integration/agent.h"
#include "testserver/fixture.h"
#include "upload/credential.h"

namespace vemlar::test {

// Starts the agent against `org`, waits until it has heard that screenshots are granted, clocks
// in and waits for its server link. Call inside ASSERT_NO_FATAL_FAILURE.
inline void start_clocked_in(std::optional<DrivenAgent>& agent, testserver::Organisation& org,
                             Process::Environment environment = {}) {
  environment["VEMLAR_API_URL"] = org.server.url();
  agent.emplace(std::move(environment));
  ASSERT_TRUE(eventually([&] { return agent->granted("screenshots"); }))
      << agent->process().output();
  ASSERT_TRUE(agent->invoke("clock_in")) << agent->process().output();
  ASSERT_TRUE(eventually([&] { return org.link.open() == 1; })) << agent->process().output();
}

// Asks the agent for live view `id` and wakes its poll until the poll brings back the agent's
// word for it ("started" or why not); empty when none comes.
inline std::string request_view(testserver::Organisation& org,
                                const upload::DeviceCredential& credential, DrivenAgent& agent,
                                const std::string& id) {
  org.reminders.queue(
      credential.device_id,
      {{"commands", {{{"id", id}, {"kind", "view_start"}, {"ageSecs", 5}, {"by", "Ann Lee"}}}}});
  std::string word;
  EXPECT_TRUE(eventually([&] {
    for (const std::string& done : org.reminders.done(credential.device_id)) {
      if (done.starts_with(id + ".")) word = done.substr(id.size() + 1);
    }
    if (word.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      org.link.push("poll");
    }
    return !word.empty();
  })) << agent.process().output();
  return word;
}

}  // namespace vemlar::test
