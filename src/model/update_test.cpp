#include "model/update.h"

#include <gtest/gtest.h>

namespace vemlar::update {
namespace {

using Text = std::optional<std::string>;

TEST(Update, ReadsVersions) {
  const std::pair<std::string_view, Version> versions[] = {
      {"1", {1, 0, 0}},
      {"0.12", {0, 12, 0}},
      {"\u00a0 0.011.3\n", {0, 11, 3}},
      {"0.12.0-beta.1", {0, 12, 0}},
      {"0.11.0+build.7", {0, 11, 0}},
      {"4294967295", {4294967295, 0, 0}},
  };
  for (const auto& [text, version] : versions) EXPECT_EQ(parse(text), version) << text;
  for (const char* text :
       {"", "v0.12.0", "0.12.0.1", "1..2", "1.2.", ".1", "4294967296", "+1", "1.-2", "1. 2"}) {
    EXPECT_EQ(parse(text), std::nullopt) << text;
  }
}

TEST(Update, JudgesTheAgentAgainstTheServersVersions) {
  struct Case {
    Text minimum, latest;
    bool required, available;
    Text target;
  };
  const Case cases[] = {
      {{}, {}, false, false, {}},
      {"0.11", "0.11.0", false, false, {}},
      {"0.9.0", "soon", false, false, {}},
      {"v0.12.0", {}, false, false, {}},
      {"0.10.9", "0.100.0", false, true, "0.100.0"},
      {" 0.11.1 ", {}, true, false, " 0.11.1 "},
      {"0.12.0", "0.11.5", true, false, "0.12.0"},
      {"0.12.0", "0.12", true, false, "0.12"},
      {"0.12.0", "0.13.0", true, false, "0.13.0"},
      {"0.12.0", "soon", true, false, "soon"},
  };
  for (const Case& c : cases) {
    const auto judged = UpdateRequirement::evaluate(c.minimum, c.latest, {});
    EXPECT_EQ(std::tie(judged.minimum, judged.required, judged.available, judged.target),
              std::tie(c.minimum, c.required, c.available, c.target))
        << judged.body();
  }
}

TEST(Update, TheWindowsGetEveryKey) {
  const SharedUpdate update = shared();
  EXPECT_EQ(read(update).body(),
            R"({"required":false,"current":"0.11.0","minimum":null,"available":false,)"
            R"("latest":null,"downloadUrl":null,"checkedAtMs":null,"target":null})");

  auto judged = UpdateRequirement::evaluate("1", "2", "https://example.test/get");
  judged.checked_at_ms = 7;
  update.set(judged);
  EXPECT_EQ(read(update).body(),
            R"({"required":true,"current":"0.11.0","minimum":"1","available":false,"latest":"2",)"
            R"("downloadUrl":"https://example.test/get","checkedAtMs":7,"target":"2"})");
}

}  // namespace
}  // namespace vemlar::update
