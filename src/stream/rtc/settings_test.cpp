#include "stream/rtc/settings.h"

#include <gtest/gtest.h>

#include "testing/sandbox.h"

namespace vemlar::stream::rtc::settings {
namespace {

TEST(RtcSettings, EndpointTextsWithAndWithoutPorts) {
  struct Case {
    const char* text;
    std::optional<Endpoint> want;
  };
  const Case cases[] = {
      {"turn.example.com", Endpoint{"turn.example.com", 443}},
      {"turn.example.com:5349", Endpoint{"turn.example.com", 5349}},
      {"127.0.0.1:15349", Endpoint{"127.0.0.1", 15349}},
      {"[::1]", Endpoint{"::1", 443}},
      {"[::1]:8443", Endpoint{"::1", 8443}},
      {"", std::nullopt},
      {":443", std::nullopt},
      {"host:", std::nullopt},
      {"host:0", std::nullopt},
      {"host:65536", std::nullopt},
      {"host:44x", std::nullopt},
      {"::1", std::nullopt},
      {"[::1", std::nullopt},
      {"[::1]443", std::nullopt},
      {"a host", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_endpoint(c.text, 443), c.want) << c.text;
}

TEST(RtcSettings, EnvironmentOverridesTheBuiltInValues) {
  {
    const test::ScopedEnv stun("VEMLAR_STUN_SERVER", std::nullopt);
    const test::ScopedEnv turn("VEMLAR_TURN_SERVER", std::nullopt);
    const test::ScopedEnv route("VEMLAR_ROUTE_ADDRESS", std::nullopt);
    // The built-in values are whole endpoints on the standard ports.
    EXPECT_FALSE(stun_server().host.empty());
    EXPECT_EQ(stun_server().port, 3478);
    EXPECT_EQ(relay_server().port, 443);
    EXPECT_EQ(routing_address().port, 80);
  }
  const test::ScopedEnv stun("VEMLAR_STUN_SERVER", "127.0.0.1:40001");
  const test::ScopedEnv turn("VEMLAR_TURN_SERVER", "localhost");
  const test::ScopedEnv route("VEMLAR_ROUTE_ADDRESS", "not a host:1");
  EXPECT_EQ(stun_server(), (Endpoint{"127.0.0.1", 40001}));
  EXPECT_EQ(relay_server(), (Endpoint{"localhost", 443}));
  EXPECT_NE(routing_address().host, "not a host") << "a bad value leaves the built-in one";
}

}  // namespace
}  // namespace vemlar::stream::rtc::settings
