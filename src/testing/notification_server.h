#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/shared.h"

namespace vemlar::test {

class BusService;

// The desktop's notification server, on the bus for as long as this lives.
class NotificationServer {
 public:
  struct Received {
    std::string application;
    std::string title;
    std::string body;  // As it was sent, which is as markup.
    bool operator==(const Received&) const = default;
  };

  // `before_answering` runs for each notification, and may keep its sender waiting.
  explicit NotificationServer(std::function<void()> before_answering = [] {});
  ~NotificationServer();

  // Oldest first.
  [[nodiscard]] std::vector<Received> received() const { return received_.get(); }
  // The "sound-name" hint of each, in the same order; empty where it has none.
  [[nodiscard]] std::vector<std::string> sounds() const { return sounds_.get(); }

 private:
  core::Shared<std::vector<Received>> received_;
  core::Shared<std::vector<std::string>> sounds_;
  std::unique_ptr<BusService> service_;
};

}  // namespace vemlar::test
