#include "remote/clipboard.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_clipboard.h"

namespace vemlar::remote::clipboard {
namespace {

using platform::FakeClipboard;

TEST(ClipboardTest, WhatWasCopiedBeforeIsNeverSentButTheSameTextCopiedAgainIs) {
  FakeClipboard desk;
  desk.copy("before");
  Clipboard clipboard(desk);
  EXPECT_EQ(clipboard.changed(), std::nullopt);

  desk.copy("before");
  EXPECT_EQ(clipboard.changed(), "before");
  EXPECT_EQ(clipboard.changed(), std::nullopt);
}

TEST(ClipboardTest, TheViewersTextIsPutAndNeverComesBackEvenWhenAnnouncedLate) {
  FakeClipboard desk;
  Clipboard clipboard(desk);
  clipboard.put("from the viewer");
  EXPECT_EQ(desk.text(), "from the viewer");
  EXPECT_EQ(clipboard.changed(), std::nullopt);
  desk.settle();
  EXPECT_EQ(clipboard.changed(), std::nullopt);

  desk.copy("from here");
  EXPECT_EQ(clipboard.changed(), "from here");
}

TEST(ClipboardTest, NoTextOrEmptyTextIsNotSentAndItsChangeIsConsumed) {
  FakeClipboard desk;
  Clipboard clipboard(desk);
  for (const auto& copied : {std::optional<std::string>(), std::optional<std::string>("")}) {
    desk.copy(copied);
    EXPECT_EQ(clipboard.changed(), std::nullopt);
  }
  // Two copies between looks: only the later one.
  desk.copy("first");
  desk.copy("second");
  EXPECT_EQ(clipboard.changed(), "second");
  EXPECT_EQ(clipboard.changed(), std::nullopt);
}

}  // namespace
}  // namespace vemlar::remote::clipboard
