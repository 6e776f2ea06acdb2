#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "testserver/devices.h"

namespace vemlar::testserver {

// One accepted WebSocket. Its calls may come from any thread.
class LinkPeer {
 public:
  virtual ~LinkPeer() = default;
  virtual void send(std::string data, bool binary) = 0;
  virtual void close() = 0;
};

// "/v1/link", the WebSocket on which the server tells a computer to poll. It says nothing unless
// told to.
class Link {
 public:
  Link(Server& server, Devices& devices);

  // The next `times` upgrades with a valid token are answered `status` instead.
  void refuse_next(uint16_t status, size_t times = 1);
  // To every open link.
  void push(const std::string& data, bool binary = false);
  void close_all();

  [[nodiscard]] size_t accepted() const;
  [[nodiscard]] size_t open() const;
  // The texts that the computers sent, oldest first.
  [[nodiscard]] std::vector<std::string> heard() const;

  // For the listener: 101 to accept the upgrade, else the status to answer.
  [[nodiscard]] uint16_t decide(const Request& request);
  void opened(const std::shared_ptr<LinkPeer>& peer);
  void closed(const std::shared_ptr<LinkPeer>& peer);
  void heard_text(std::string text);

 private:
  Devices& devices_;
  mutable std::mutex mutex_;
  std::deque<uint16_t> refusals_;
  std::set<std::shared_ptr<LinkPeer>> peers_;
  size_t accepted_ = 0;
  std::vector<std::string> heard_;
};

}  // namespace vemlar::testserver
