#pragma once

#include <optional>

#include <gtest/gtest.h>

#include "integration/agent.h"
#include "testserver/fixture.h"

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

}  // namespace vemlar::test
