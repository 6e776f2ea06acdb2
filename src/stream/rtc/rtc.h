#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stream/publisher.h"
#include "stream/rtc/address.h"
#include "stream/rtc/control.h"
#include "stream/rtc/error.h"
#include "stream/rtc/net.h"
#include "stream/rtc/peer.h"
#include "stream/rtc/relay.h"

// The live session's WebRTC connection: the offer for its screens over one transport, the
// viewer's answer, and the thread "vemlar-live-rtc" that drives the peer from then on.
namespace vemlar::stream::rtc {

inline constexpr uint64_t kStartEstimate = 1'500'000;
inline constexpr uint64_t kDesiredPerTrack = 4'000'000;

class Offer {
 public:
  // The SDP offer and the media ids, in track order: what the viewer is sent.
  [[nodiscard]] const std::string& sdp() const { return peer_->offer(); }
  [[nodiscard]] const std::vector<std::string>& mids() const { return peer_->mids(); }
  [[nodiscard]] bool relayed() const { return relayed_; }

  // Applies the viewer's answer and starts the RTC thread. The offer is used up either way; on
  // failure the transport is closed. Errors: the answer's SDP error, why it does not fit, the
  // relay's permission error, or the thread's start.
  [[nodiscard]] static RtcResult<std::unique_ptr<Publisher>> accept(Offer offer,
                                                                    std::string_view answer);

  Offer(Offer&&) noexcept = default;
  Offer& operator=(Offer&&) noexcept = default;

 private:
  friend RtcResult<Offer> make_offer(std::unique_ptr<Net>, sdp::Candidate,
                                     const std::vector<std::string>&, bool);
  Offer() = default;
  std::unique_ptr<Peer> peer_;
  std::unique_ptr<Net> net_;
  bool relayed_ = false;
};

// The offer for these tracks (one per screen: d0, d1, …). With a relay, our one candidate is its
// relayed address (the base: the relay's TCP end); without one (null), a UDP socket on the
// interface that routes to the outside. Errors: "no tracks" (before any socket is opened; a given
// relay is closed), the socket's error, "no offer".
[[nodiscard]] RtcResult<Offer> offer(std::unique_ptr<Relay> relay,
                                     const std::vector<std::string>& track_ids);
// The same over a given transport and candidate, for tests and the relay.
[[nodiscard]] RtcResult<Offer> make_offer(std::unique_ptr<Net> net, sdp::Candidate candidate,
                                          const std::vector<std::string>& track_ids, bool relayed);

// The IP addresses of every "a=candidate:" line, in line order, duplicates kept; host names are
// skipped.
[[nodiscard]] std::vector<Address> answer_candidates(std::string_view sdp);

// What the RTC thread owns.
struct RunParts {
  std::unique_ptr<Peer> peer;
  std::unique_ptr<Net> net;
  PublisherLink publisher;
  ControlLink control;
  std::shared_ptr<std::atomic<bool>> stop;
  // The thread's clocks; tests keep the real ones.
  std::function<Instant()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<std::chrono::system_clock::time_point()> wall = [] {
    return std::chrono::system_clock::now();
  };
};

// The body of the thread: nothing on an orderly end (the stop flag, or the publisher gone), the
// error that ended it otherwise.
[[nodiscard]] RtcResult<void> run(RunParts& parts);

// Starts the thread around `run` and gives the publisher whose drop stops and joins it. When the
// thread ends, however it ends, the publisher reads it as gone.
[[nodiscard]] RtcResult<std::unique_ptr<Publisher>> start_thread(std::unique_ptr<Peer> peer,
                                                                 std::unique_ptr<Net> net,
                                                                 RunParts defaults = {});

}  // namespace vemlar::stream::rtc
