#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "stream/rtc/address.h"
#include "stream/rtc/error.h"

namespace vemlar::stream::rtc {

struct Datagram {
  Address from;
  std::vector<uint8_t> data;
};

// Lets another thread end a transport's wait early: the video's frames wake the RTC thread so,
// which would otherwise see them only when its wait for datagrams runs out.
class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  // From any thread.
  void wake();
  // By the waiting thread, once woken.
  void clear();
  // Readable while woken and not cleared; -1 when none could be made (then nothing wakes).
  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_;
};

// The transport the RTC thread moves datagrams through: a plain UDP socket or a TURN relay. Used
// by one thread at a time; closed when its owner drops it.
class Net {
 public:
  virtual ~Net() = default;

  // This side's end of every datagram received, as the WebRTC stack is to see it.
  [[nodiscard]] virtual Address local() const = 0;
  [[nodiscard]] virtual RtcResult<void> send(const Address& to, std::span<const uint8_t> bytes) = 0;
  // Waits at most `wait` (at least 1 ms) and appends what arrived, possibly nothing.
  [[nodiscard]] virtual RtcResult<void> recv(std::chrono::milliseconds wait,
                                             std::vector<Datagram>& out) = 0;
  // Lets traffic with these peers through (their ports are ignored); a no-op where nothing needs
  // permitting.
  [[nodiscard]] virtual RtcResult<void> permit(std::span<const Address> peers) = 0;
  // From now on a wake ends a `recv` wait at once, with nothing appended (under the 1 ms floor
  // too). A transport that cannot watch it keeps its whole waits.
  virtual void set_waker(std::shared_ptr<Waker> waker) { (void)waker; }
};

}  // namespace vemlar::stream::rtc
