#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/base64.h"
#include "queue/payloads.h"
#include "queue/test_queue.h"
#include "testserver/fixture.h"

namespace vemlar::test {

// An enrolled computer with a real queue, for the tests and benchmarks of the upload. Each record
// is captured a millisecond after the one before, which fixes the order in which they are leased.
struct UploadFixture : ServerFixture {
  core::Uuid add(queue::ItemKind kind, std::string payload) {
    clock.advance(core::Millis(1));
    return runtime.block_on(queue->enqueue(kind, std::move(payload))).value();
  }

  core::Uuid add_window(std::string app_name = "Mail") {
    return add(queue::ItemKind::ActiveWindow,
               json::write(ingest::WindowPayload{std::move(app_name), "org.mail", "Inbox"}));
  }

  // Without a thumbnail it cannot travel in a pack.
  core::Uuid add_screenshot(std::string_view picture = "picture",
                            std::string_view thumbnail = "thumbnail") {
    ingest::ScreenshotQueueItem screenshot{1920, 1080, "jpeg", picture.size(),
                                           core::base64_encode(picture)};
    if (!thumbnail.empty()) screenshot.thumb_base64 = core::base64_encode(thumbnail);
    return add(queue::ItemKind::Screenshot, json::write(screenshot));
  }

  TestQueue queue{clock};
};

}  // namespace vemlar::test
