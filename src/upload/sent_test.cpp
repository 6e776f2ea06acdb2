#include "upload/sent.h"

#include <vector>

#include <gtest/gtest.h>

#include "core/async.h"

namespace vemlar::upload::sent {
namespace {

TEST(Sent, RemembersTheNewest1024) {
  std::vector<core::Uuid> all;
  for (int64_t i = 0; i < 1025; ++i) all.push_back(core::Uuid::v7(i));
  const std::span<const core::Uuid> ids = all;

  EXPECT_TRUE(all_confirmed({}));
  note_confirmed(ids.first(1024));
  EXPECT_TRUE(all_confirmed(ids.first(1024)));
  EXPECT_FALSE(all_confirmed(ids));
  note_confirmed(ids.last(1));
  EXPECT_TRUE(all_confirmed(ids.last(1024)));
  EXPECT_FALSE(all_confirmed(ids.first(1)));
}

TEST(Sent, WakesOnlyThoseListeningWhenIdsAreAdded) {
  core::AsyncRuntime runtime(core::system_clock());
  const core::Uuid ids[] = {core::Uuid::v7(1)};
  const auto wakes = [&](std::span<const core::Uuid> added) {
    core::Waiter waiter(CHANGED);
    note_confirmed(added);
    return runtime.block_on(waiter.wait_for(runtime.clock(), core::Millis(1))).has_value();
  };
  note_confirmed(ids);
  EXPECT_FALSE(wakes({}));
  EXPECT_TRUE(wakes(ids));
}

}  // namespace
}  // namespace vemlar::upload::sent
