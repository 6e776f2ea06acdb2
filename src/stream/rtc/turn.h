#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "stream/rtc/address.h"
#include "stream/rtc/stun.h"

namespace vemlar::stream::rtc {

// The TURN client's time: elapsed since an instant of its owner's choosing.
using TurnTime = std::chrono::nanoseconds;

struct TurnConfig {
  std::string username;
  std::string password;
  // Asked for in Allocate and Refresh; the server may give less.
  std::chrono::seconds lifetime{600};
  // TCP carries the request reliably, so nothing is resent: a request unanswered this long has
  // failed.
  TurnTime request_timeout = std::chrono::seconds(10);
  // Bind a channel to each peer that is sent to, for 4 bytes of overhead in place of 36.
  bool use_channels = true;
};

enum class TurnRefusal { NoAllocation, NoPermission, TooLarge };
// The reason's name, as it follows "TURN send: ".
std::string_view name(TurnRefusal refusal);

struct PeerData {
  Address peer;
  stun::Bytes data;
};

struct TurnEvent {
  enum class Kind {
    Allocated,
    AllocationFailed,
    AllocationLost,  // a refresh failed or came too late
    PermissionCreated,
    PermissionFailed,
    ChannelBound,
    ChannelFailed,
    StreamBroken,  // the server's byte stream cannot be framed any more
  };
  Kind kind;
  Address address;     // the relayed address, or the peer
  std::string detail;  // the server's error, where there is one

  bool operator==(const TurnEvent&) const = default;
};

// One TURN allocation over one TCP (or TLS) stream to the server, with long-term credentials.
// Sans-I/O: it is handed the bytes read and the time, and gives the bytes to write, the peers'
// data and events. The owner writes every message from `poll_transmit` whole and in order.
class TurnClient {
 public:
  enum class State { Idle, Allocating, Allocated, Failed };

  explicit TurnClient(TurnConfig config);

  // Starts the allocation; `local` and `server` are the stream's two ends.
  void allocate(const Address& local, const Address& server, TurnTime now);

  // Times out requests and sends refreshes that are due.
  void handle_timeout(TurnTime now);
  // When `handle_timeout` has something to do next, if anything.
  [[nodiscard]] std::optional<TurnTime> next_timeout() const;

  [[nodiscard]] std::optional<stun::Bytes> poll_transmit();
  [[nodiscard]] std::optional<TurnEvent> poll_event();

  // Bytes read from the server's stream. Gives the first peer datagram they completed, if any;
  // `poll_peer_data` gives the rest.
  [[nodiscard]] std::optional<PeerData> handle_input(stun::ByteView bytes, TurnTime now);
  [[nodiscard]] std::optional<PeerData> poll_peer_data();

  [[nodiscard]] State state() const { return state_; }
  [[nodiscard]] bool allocated() const { return state_ == State::Allocated; }
  [[nodiscard]] std::optional<Address> relayed_address() const { return relayed_; }
  // Our address as the server sees it.
  [[nodiscard]] std::optional<Address> mapped_address() const { return mapped_; }
  // The server's stream held something that is neither STUN nor ChannelData.
  [[nodiscard]] bool stream_broken() const {
    return framer_.status() == stun::StreamFramer::Status::Broken;
  }

  // Whether datagrams to `peer`'s IP address (the port does not matter) go out now: once a
  // permission is asked for, since the server handles a stream's messages in order.
  [[nodiscard]] bool has_permission(const Address& peer, TurnTime now) const;
  // Asks the server for a permission, unless one holds or is being asked for. False when there
  // is no allocation to ask for.
  bool create_permission(const Address& peer, TurnTime now);

  // The message that carries `data` to `peer` (a ChannelData message once a channel is bound,
  // else a Send indication), or a refusal.
  [[nodiscard]] core::Result<stun::Bytes, TurnRefusal> send_to(const Address& peer,
                                                               stun::ByteView data, TurnTime now);

  static constexpr TurnTime kPermissionLifetime = std::chrono::minutes(5);
  static constexpr TurnTime kChannelLifetime = std::chrono::minutes(10);
  static constexpr size_t kMaxData = 65000;

 private:
  enum class Kind { Allocate, Refresh, Permission, Channel };
  struct Pending {
    Kind kind;
    stun::Method method;
    std::vector<stun::Attribute> body;  // the request's own attributes, kept for a retry
    Address peer;                       // permission and channel requests
    uint16_t channel = 0;
    bool authenticated = false;
    int retries = 0;
    TurnTime deadline{};
  };
  struct Permission {
    bool installed = false;
    bool asking = false;
    TurnTime expires{};
  };
  struct Channel {
    uint16_t number = 0;
    bool bound = false;
    bool asking = false;
    TurnTime expires{};
  };

  void send_request(Kind kind, stun::Method method, std::vector<stun::Attribute> body,
                    const Address& peer, uint16_t channel, int retries, TurnTime now);
  void handle_message(const stun::Bytes& raw, TurnTime now);
  void handle_response(const stun::Bytes& raw, const stun::Message& m, TurnTime now);
  void succeeded(const Pending& p, const stun::Message& m, TurnTime now);
  void failed(const Pending& p, std::string detail);
  void lose_allocation(std::string detail);
  void ask_permission(const Address& ip, TurnTime now);
  void bind_channel(const Address& peer, uint16_t number, TurnTime now);
  [[nodiscard]] TurnTime refresh_due(TurnTime expires, TurnTime lifetime) const;

  TurnConfig config_;
  State state_ = State::Idle;
  stun::StreamFramer framer_;
  std::deque<stun::Bytes> transmit_;
  std::deque<TurnEvent> events_;
  std::deque<PeerData> peer_data_;
  std::map<stun::TransactionId, Pending> pending_;

  std::string realm_;
  std::string nonce_;
  stun::Bytes key_;  // empty until the server names its realm

  std::optional<Address> relayed_;
  std::optional<Address> mapped_;
  TurnTime allocation_expires_{};
  TurnTime allocation_lifetime_{};
  bool refreshing_ = false;

  std::map<Address, Permission> permissions_;  // by IP, port zero
  std::map<Address, Channel> channels_;        // by peer address
  std::map<uint16_t, Address> channel_peers_;
  uint16_t next_channel_ = stun::kMinChannel;
};

}  // namespace vemlar::stream::rtc
