#include "stream/rtc/turn.h"

#include <algorithm>

namespace vemlar::stream::rtc {
namespace {

using stun::attr::kChannelNumber;
using stun::attr::kData;
using stun::attr::kLifetime;
using stun::attr::kMessageIntegrity;
using stun::attr::kNonce;
using stun::attr::kRealm;
using stun::attr::kUsername;
using stun::attr::kXorMappedAddress;
using stun::attr::kXorPeerAddress;
using stun::attr::kXorRelayedAddress;

constexpr int kUnauthorized = 401;
constexpr int kStaleNonce = 438;
// A server that keeps changing its nonce would otherwise keep us asking for ever.
constexpr int kMaxRetries = 3;

Address ip_only(Address a) {
  a.port = 0;
  return a;
}

stun::Attribute xor_peer(const Address& peer, const stun::TransactionId& id) {
  // The XOR mask depends on the transaction id, so the attribute is made per message.
  auto m = stun::Message::make(stun::Method::Send, stun::Class::Indication, id);
  m.add_xor_address(kXorPeerAddress, peer);
  return m.attributes.front();
}

}  // namespace

std::string_view name(TurnRefusal refusal) {
  switch (refusal) {
    case TurnRefusal::NoAllocation:
      return "no allocation";
    case TurnRefusal::NoPermission:
      return "no permission for the peer";
    case TurnRefusal::TooLarge:
      return "datagram too large";
  }
  return "refused";
}

TurnClient::TurnClient(TurnConfig config) : config_(std::move(config)) {}

void TurnClient::allocate(const Address& /*local*/, const Address& /*server*/, TurnTime now) {
  if (state_ != State::Idle) return;
  state_ = State::Allocating;
  auto m = stun::Message::make(stun::Method::Allocate, stun::Class::Request, {});
  m.add_requested_transport().add_u32(kLifetime, static_cast<uint32_t>(config_.lifetime.count()));
  send_request(Kind::Allocate, stun::Method::Allocate, std::move(m.attributes), {}, 0, 0, now);
}

void TurnClient::send_request(Kind kind, stun::Method method, std::vector<stun::Attribute> body,
                              const Address& peer, uint16_t channel, int retries, TurnTime now) {
  auto m = stun::Message::make(method, stun::Class::Request, stun::new_transaction_id());
  for (const auto& a : body) {
    // Addresses are XORed with the id, so they are made again for the new one.
    if (a.type == kXorPeerAddress) {
      m.attributes.push_back(xor_peer(peer, m.id));
    } else {
      m.attributes.push_back(a);
    }
  }
  const bool authenticated = !key_.empty();
  if (authenticated) {
    m.add_text(kUsername, config_.username).add_text(kRealm, realm_).add_text(kNonce, nonce_);
  }
  transmit_.push_back(stun::encode(m, key_, true));
  pending_[m.id] = Pending{kind,    method,        std::move(body), peer,
                           channel, authenticated, retries,         now + config_.request_timeout};
}

void TurnClient::handle_timeout(TurnTime now) {
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (now >= it->second.deadline) {
      const Pending p = std::move(it->second);
      it = pending_.erase(it);
      failed(p, "no answer from the TURN server");
    } else {
      ++it;
    }
  }
  if (state_ != State::Allocated) return;
  if (now >= allocation_expires_) {
    lose_allocation("the allocation expired");
    return;
  }
  if (!refreshing_ && now >= refresh_due(allocation_expires_, allocation_lifetime_)) {
    refreshing_ = true;
    auto m = stun::Message::make(stun::Method::Refresh, stun::Class::Request, {});
    m.add_u32(kLifetime, static_cast<uint32_t>(config_.lifetime.count()));
    send_request(Kind::Refresh, stun::Method::Refresh, std::move(m.attributes), {}, 0, 0, now);
  }
  for (auto& [ip, p] : permissions_) {
    if (p.installed && now >= p.expires) p.installed = false;
    if (p.installed && !p.asking && now >= refresh_due(p.expires, kPermissionLifetime)) {
      ask_permission(ip, now);
    }
  }
  for (auto& [peer, c] : channels_) {
    if (c.bound && now >= c.expires) c.bound = false;
    if (c.bound && !c.asking && now >= refresh_due(c.expires, kChannelLifetime)) {
      bind_channel(peer, c.number, now);
    }
  }
}

std::optional<TurnTime> TurnClient::next_timeout() const {
  std::optional<TurnTime> next;
  auto consider = [&next](TurnTime t) { next = next ? std::min(*next, t) : t; };
  for (const auto& [id, p] : pending_) consider(p.deadline);
  if (state_ == State::Allocated) {
    consider(refreshing_ ? allocation_expires_
                         : refresh_due(allocation_expires_, allocation_lifetime_));
    for (const auto& [ip, p] : permissions_) {
      if (p.installed) consider(p.asking ? p.expires : refresh_due(p.expires, kPermissionLifetime));
    }
    for (const auto& [peer, c] : channels_) {
      if (c.bound) consider(c.asking ? c.expires : refresh_due(c.expires, kChannelLifetime));
    }
  }
  return next;
}

TurnTime TurnClient::refresh_due(TurnTime expires, TurnTime lifetime) const {
  return expires - std::min<TurnTime>(std::chrono::minutes(1), lifetime / 2);
}

std::optional<stun::Bytes> TurnClient::poll_transmit() {
  if (transmit_.empty()) return std::nullopt;
  stun::Bytes next = std::move(transmit_.front());
  transmit_.pop_front();
  return next;
}

std::optional<TurnEvent> TurnClient::poll_event() {
  if (events_.empty()) return std::nullopt;
  TurnEvent next = std::move(events_.front());
  events_.pop_front();
  return next;
}

std::optional<PeerData> TurnClient::poll_peer_data() {
  if (peer_data_.empty()) return std::nullopt;
  PeerData next = std::move(peer_data_.front());
  peer_data_.pop_front();
  return next;
}

std::optional<PeerData> TurnClient::handle_input(stun::ByteView bytes, TurnTime now) {
  if (framer_.status() == stun::StreamFramer::Status::Ok) {
    framer_.feed(bytes);
    while (const auto message = framer_.next()) handle_message(*message, now);
    if (framer_.status() == stun::StreamFramer::Status::Broken) {
      events_.push_back({TurnEvent::Kind::StreamBroken, {}, {}});
      lose_allocation("the TURN server's stream cannot be read");
    }
  }
  return poll_peer_data();
}

void TurnClient::handle_message(const stun::Bytes& raw, TurnTime now) {
  if (stun::looks_like_channel_data(raw)) {
    const auto channel = stun::decode_channel_data(raw);
    if (!channel || state_ != State::Allocated) return;
    const auto peer = channel_peers_.find(channel->channel);
    if (peer == channel_peers_.end()) return;
    peer_data_.push_back({peer->second, stun::Bytes(channel->data.begin(), channel->data.end())});
    return;
  }
  const auto m = stun::decode(raw);
  if (!m) return;  // bad messages are dropped; the stream still frames
  if (m->klass == stun::Class::Indication) {
    if (m->method != stun::Method::Data || state_ != State::Allocated) return;
    const auto peer = m->xor_address(kXorPeerAddress);
    const auto data = m->data();
    if (peer && data) peer_data_.push_back({*peer, stun::Bytes(data->begin(), data->end())});
    return;
  }
  if (m->klass == stun::Class::Success || m->klass == stun::Class::Error) {
    handle_response(raw, *m, now);
  }
}

void TurnClient::handle_response(const stun::Bytes& raw, const stun::Message& m, TurnTime now) {
  const auto it = pending_.find(m.id);
  if (it == pending_.end() || it->second.method != m.method) return;
  Pending p = std::move(it->second);
  pending_.erase(it);

  if (m.klass == stun::Class::Success) {
    // Only the holder of the key can vouch for a request that used it.
    if (p.authenticated && !stun::check_integrity(raw, key_)) {
      failed(p, "the TURN server's answer failed its integrity check");
      return;
    }
    succeeded(p, m, now);
    return;
  }
  const auto error = m.error();
  const int code = error ? error->code : 0;
  const bool challenge = (code == kUnauthorized && !p.authenticated) || code == kStaleNonce;
  const auto realm = m.text(kRealm);
  const auto nonce = m.text(kNonce);
  if (challenge && nonce && (realm || !realm_.empty()) && p.retries < kMaxRetries) {
    if (realm) realm_ = *realm;
    nonce_ = *nonce;
    key_ = stun::long_term_key(config_.username, realm_, config_.password);
    send_request(p.kind, p.method, std::move(p.body), p.peer, p.channel, p.retries + 1, now);
    return;
  }
  failed(p, error ? std::to_string(error->code) + " " + error->reason : "error without a code");
}

void TurnClient::succeeded(const Pending& p, const stun::Message& m, TurnTime now) {
  switch (p.kind) {
    case Kind::Allocate: {
      const auto relayed = m.xor_address(kXorRelayedAddress);
      if (!relayed) {
        failed(p, "the allocation has no relayed address");
        return;
      }
      relayed_ = relayed;
      mapped_ = m.xor_address(kXorMappedAddress);
      allocation_lifetime_ =
          std::chrono::seconds(m.u32(kLifetime).value_or(config_.lifetime.count()));
      allocation_expires_ = now + allocation_lifetime_;
      state_ = State::Allocated;
      events_.push_back({TurnEvent::Kind::Allocated, *relayed_, {}});
      return;
    }
    case Kind::Refresh:
      refreshing_ = false;
      if (state_ != State::Allocated) return;
      allocation_lifetime_ =
          std::chrono::seconds(m.u32(kLifetime).value_or(config_.lifetime.count()));
      allocation_expires_ = now + allocation_lifetime_;
      return;
    case Kind::Permission: {
      auto& permission = permissions_[ip_only(p.peer)];
      const bool fresh = !permission.installed;
      permission = {true, false, now + kPermissionLifetime};
      if (fresh) events_.push_back({TurnEvent::Kind::PermissionCreated, ip_only(p.peer), {}});
      return;
    }
    case Kind::Channel: {
      auto& channel = channels_[p.peer];
      const bool fresh = !channel.bound;
      channel = {p.channel, true, false, now + kChannelLifetime};
      // A bound channel also holds the permission for its peer's address.
      auto& permission = permissions_[ip_only(p.peer)];
      if (!permission.installed || permission.expires < now + kPermissionLifetime) {
        permission.installed = true;
        permission.expires = now + kPermissionLifetime;
      }
      if (fresh) events_.push_back({TurnEvent::Kind::ChannelBound, p.peer, {}});
      return;
    }
  }
}

void TurnClient::failed(const Pending& p, std::string detail) {
  switch (p.kind) {
    case Kind::Allocate:
      if (state_ == State::Allocating) {
        state_ = State::Failed;
        events_.push_back({TurnEvent::Kind::AllocationFailed, {}, std::move(detail)});
      }
      return;
    case Kind::Refresh:
      refreshing_ = false;
      lose_allocation(std::move(detail));
      return;
    case Kind::Permission: {
      auto& permission = permissions_[ip_only(p.peer)];
      permission.asking = false;
      events_.push_back({TurnEvent::Kind::PermissionFailed, ip_only(p.peer), std::move(detail)});
      return;
    }
    case Kind::Channel: {
      // Send indications still work; a channel that the server refused is not asked for again,
      // so its number stays reserved and no other peer gets it.
      auto& channel = channels_[p.peer];
      channel.asking = false;
      events_.push_back({TurnEvent::Kind::ChannelFailed, p.peer, std::move(detail)});
      return;
    }
  }
}

void TurnClient::lose_allocation(std::string detail) {
  if (state_ == State::Allocated) {
    events_.push_back(
        {TurnEvent::Kind::AllocationLost, relayed_.value_or(Address{}), std::move(detail)});
  } else if (state_ == State::Allocating) {
    events_.push_back({TurnEvent::Kind::AllocationFailed, {}, std::move(detail)});
  }
  state_ = State::Failed;
}

bool TurnClient::has_permission(const Address& peer, TurnTime now) const {
  const auto it = permissions_.find(ip_only(peer));
  if (it == permissions_.end()) return false;
  return it->second.asking || (it->second.installed && now < it->second.expires);
}

bool TurnClient::create_permission(const Address& peer, TurnTime now) {
  if (state_ != State::Allocated) return false;
  auto& permission = permissions_[ip_only(peer)];
  if (permission.asking || (permission.installed && now < permission.expires)) return true;
  ask_permission(ip_only(peer), now);
  return true;
}

void TurnClient::ask_permission(const Address& ip, TurnTime now) {
  permissions_[ip].asking = true;
  send_request(Kind::Permission, stun::Method::CreatePermission, {{kXorPeerAddress, {}}}, ip, 0, 0,
               now);
}

void TurnClient::bind_channel(const Address& peer, uint16_t number, TurnTime now) {
  auto& channel = channels_[peer];
  channel.number = number;
  channel.asking = true;
  channel_peers_[number] = peer;
  auto m = stun::Message::make(stun::Method::ChannelBind, stun::Class::Request, {});
  m.add_channel_number(number);
  m.attributes.push_back({kXorPeerAddress, {}});
  send_request(Kind::Channel, stun::Method::ChannelBind, std::move(m.attributes), peer, number, 0,
               now);
}

core::Result<stun::Bytes, TurnRefusal> TurnClient::send_to(const Address& peer, stun::ByteView data,
                                                           TurnTime now) {
  if (state_ != State::Allocated) return core::fail(TurnRefusal::NoAllocation);
  if (!has_permission(peer, now)) return core::fail(TurnRefusal::NoPermission);
  if (data.size() > kMaxData) return core::fail(TurnRefusal::TooLarge);

  const auto channel = channels_.find(peer);
  if (channel != channels_.end() && channel->second.bound && now < channel->second.expires) {
    return stun::encode_channel_data(channel->second.number, data, true);
  }
  if (config_.use_channels && channel == channels_.end() && next_channel_ <= stun::kMaxChannel) {
    bind_channel(peer, next_channel_++, now);
  }
  auto m =
      stun::Message::make(stun::Method::Send, stun::Class::Indication, stun::new_transaction_id());
  m.add_xor_address(kXorPeerAddress, peer).add(kData, data);
  return stun::encode(m);
}

}  // namespace vemlar::stream::rtc
