#include "platform/linux/window_state.h"

#include <gtest/gtest.h>

#include "testing/sandbox.h"

namespace vemlar::platform {
namespace {

TEST(WindowStateFile, ADamagedFileRemembersNothingAndIsReplaced) {
  for (const char* damaged :
       {"", "{}", R"([{"label":"main","width":-5,"height":1,"decorated":true}])",
        R"([{"label":"main","width":0,"height":1,"decorated":true}])"}) {
    const test::TempDir dir;
    test::put_file(dir / ".window-state.json", damaged);
    WindowStateFile file(dir.path());
    EXPECT_FALSE(file.find("main")) << damaged;

    const WindowStateFile::Entry latest = {"main", 225, 100, false};
    file.remember({"main", 340, 300, true});
    file.remember(latest);
    file.save();
    EXPECT_EQ(WindowStateFile(dir.path()).find("main"), latest);
  }
}

}  // namespace
}  // namespace vemlar::platform
