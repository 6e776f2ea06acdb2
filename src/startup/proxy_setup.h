#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/notification.h"
#include "core/task.h"

#include "queue/actor.h"
#include "runtime/application.h"
#include "upload/client.h"

// The web-filter proxy's place in start-up and shut-down.
namespace vemlar::runtime {

// The blocked pages that the child's reader thread hands over, on their way to the queue through
// one task. A burst beyond the room is dropped and counted, not kept without bound.
class BlockedPages {
 public:
  static constexpr size_t kRoom = 1024;
  struct Page {
    std::string payload;
    int64_t at_ms = 0;
  };

  explicit BlockedPages(size_t room = kRoom) : room_(room) {}
  // From any thread; a page that finds no room is counted as dropped.
  void offer(Page page);
  [[nodiscard]] std::optional<Page> take();
  void count_dropped();
  // The pages dropped since the last call.
  [[nodiscard]] uint64_t take_dropped();
  [[nodiscard]] const core::Notification& arrived() const { return arrived_; }

 private:
  const size_t room_;
  std::mutex mutex_;
  std::deque<Page> pages_;
  uint64_t dropped_ = 0;
  core::Notification arrived_;
};

// The one task that queues the blocked pages, each waiting for room in the queue's channel, and
// says once a minute how many were dropped. Runs until `loop_stop`.
core::Task<> run_blocked_pages(Application& app, std::shared_ptr<queue::actor::Queue> queue,
                               std::shared_ptr<BlockedPages> pages);

// Makes the one supervisor, publishes it, has its blocked pages queued and registers it.
void set_up_proxy(Application& app, std::shared_ptr<queue::actor::Queue> queue);

// Points the supervisor at the server and starts the task that keeps the child's lookup
// credential fresh and its filtering in line every 300 s.
void start_proxy_task(Application& app, const upload::DeviceCredential& credential);

// Renews the lookup credential and hands it to the child.
core::Task<> renew_lookup_bearer(upload::DeviceClient* client, Application& app);

// Ends the child, which must not go on filtering, or hold its port, after the agent.
void stop_proxy(Application& app);

}  // namespace vemlar::runtime
