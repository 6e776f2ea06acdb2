#include "testserver/link.h"

namespace vemlar::testserver {

Link::Link(Server& server, Devices& devices) : devices_(devices) { server.set_link(this); }

void Link::refuse_next(uint16_t status, size_t times) {
  std::lock_guard lock(mutex_);
  refusals_.insert(refusals_.end(), times, status);
}

void Link::push(const std::string& data, bool binary) {
  std::set<std::shared_ptr<LinkPeer>> peers;
  {
    std::lock_guard lock(mutex_);
    peers = peers_;
  }
  for (const auto& peer : peers) peer->send(data, binary);
}

void Link::close_all() {
  std::set<std::shared_ptr<LinkPeer>> peers;
  {
    std::lock_guard lock(mutex_);
    peers = peers_;
  }
  for (const auto& peer : peers) peer->close();
}

size_t Link::accepted() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

size_t Link::open() const {
  std::lock_guard lock(mutex_);
  return peers_.size();
}

std::vector<std::string> Link::heard() const {
  std::lock_guard lock(mutex_);
  return heard_;
}

uint16_t Link::decide(const Request& request) {
  if (!devices_.bearer_of(request)) return 401;
  std::lock_guard lock(mutex_);
  if (!refusals_.empty()) {
    const uint16_t status = refusals_.front();
    refusals_.pop_front();
    return status;
  }
  return 101;
}

void Link::opened(const std::shared_ptr<LinkPeer>& peer) {
  std::lock_guard lock(mutex_);
  ++accepted_;
  peers_.insert(peer);
}

void Link::closed(const std::shared_ptr<LinkPeer>& peer) {
  std::lock_guard lock(mutex_);
  peers_.erase(peer);
}

void Link::heard_text(std::string text) {
  std::lock_guard lock(mutex_);
  heard_.push_back(std::move(text));
}

}  // namespace vemlar::testserver
