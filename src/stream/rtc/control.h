#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "stream/rtc/error.h"

// The commands that reach the RTC thread from the rest of the program, and the data-channel
// messages that come back: `Control` is the handle, cloneable, used by the live session and the
// remote-control thread.
namespace vemlar::stream::rtc {

// One answer handed from the RTC thread to one waiting caller; the thread never waits on it.
class Reply {
 public:
  void send(RtcResult<std::string> value);
  // Nothing on time-out, or when the thread let go of it without answering.
  [[nodiscard]] std::optional<RtcResult<std::string>> wait(std::chrono::milliseconds timeout);
  // The thread's side has gone.
  void abandon();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<RtcResult<std::string>> value_;
  bool abandoned_ = false;
};

// The thread's end of a Reply: abandons it when dropped unanswered.
class ReplySender {
 public:
  explicit ReplySender(std::shared_ptr<Reply> reply) : reply_(std::move(reply)) {}
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&&) noexcept = default;
  ~ReplySender() {
    if (reply_) reply_->abandon();
  }
  void send(RtcResult<std::string> value) {
    if (auto r = std::exchange(reply_, nullptr)) r->send(std::move(value));
  }

 private:
  std::shared_ptr<Reply> reply_;
};

namespace cmd {
struct Renegotiate {
  std::string offer;
  std::shared_ptr<ReplySender> reply;
};
struct OpenChannel {
  std::string label;
  uint16_t stream_id = 0;
};
struct Send {
  std::vector<uint8_t> bytes;
};
}  // namespace cmd
using Cmd = std::variant<cmd::Renegotiate, cmd::OpenChannel, cmd::Send>;

// A bounded queue between threads that either end can close; the consumer may wait on it.
template <typename T>
class Channel {
 public:
  explicit Channel(size_t capacity) : capacity_(capacity) {}

  [[nodiscard]] bool try_push(T item) {
    {
      std::lock_guard lock(mutex_);
      if (closed_ || items_.size() >= capacity_) return false;
      items_.push_back(std::move(item));
    }
    cv_.notify_one();
    return true;
  }
  // Takes `item` only when there is room; otherwise leaves it as it was.
  [[nodiscard]] bool try_push_keeping(T& item) {
    {
      std::lock_guard lock(mutex_);
      if (closed_ || items_.size() >= capacity_) return false;
      items_.push_back(std::move(item));
    }
    cv_.notify_one();
    return true;
  }
  [[nodiscard]] std::optional<T> try_pop() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }
  // Nothing on time-out, or at once when it is closed and empty.
  [[nodiscard]] std::optional<T> pop_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [&] { return !items_.empty() || closed_; });
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  [[nodiscard]] bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  const size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<T> items_;
  bool closed_ = false;
};

inline constexpr size_t kCommandDepth = 64;
inline constexpr size_t kMessageDepth = 256;
// Bytes of the viewer's messages that the RTC thread keeps beyond a full message queue.
inline constexpr size_t kMessageBacklogBytes = 8 * 1024 * 1024;

// The RTC thread's ends of the two queues.
struct ControlLink {
  std::shared_ptr<Channel<Cmd>> commands;
  std::shared_ptr<Channel<std::vector<uint8_t>>> messages;
};

class Control {
 public:
  // Both queues, and the thread's ends of them.
  static std::pair<Control, ControlLink> make();

  // The answer to the viewer's offer. Errors: "the connection is busy" (queue full or the thread
  // gone), "no answer in time", or what the thread replied.
  [[nodiscard]] RtcResult<std::string> renegotiate(std::string offer,
                                                   std::chrono::milliseconds timeout) const;
  // True when queued.
  [[nodiscard]] bool open_channel(uint16_t stream_id, std::string label) const;
  // One binary message on the channel; true when queued (a message that cannot be written later
  // is dropped).
  [[nodiscard]] bool send(std::vector<uint8_t> bytes) const;
  // The next message from the viewer; nothing on time-out or once the thread has gone.
  [[nodiscard]] std::optional<std::vector<uint8_t>> next_message(
      std::chrono::milliseconds timeout) const;

 private:
  std::shared_ptr<Channel<Cmd>> commands_;
  std::shared_ptr<Channel<std::vector<uint8_t>>> messages_;
  std::shared_ptr<std::mutex> receiver_lock_;  // held while a clone waits for a message
};

}  // namespace vemlar::stream::rtc
