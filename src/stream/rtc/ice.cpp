#include "stream/rtc/ice.h"

#include <algorithm>

#include "core/random.h"

namespace vemlar::stream::rtc {
namespace {

// RFC 8445 5.1.2.1 with the peer-reflexive type preference, for the PRIORITY of our checks.
constexpr uint32_t kPrflxPriority = (110u << 24) | (65535u << 8) | 255u;

uint64_t pair_priority(uint32_t controlling, uint32_t controlled) {
  uint64_t lo = std::min(controlling, controlled), hi = std::max(controlling, controlled);
  return (lo << 32) + 2 * hi + (controlling > controlled ? 1 : 0);
}

}  // namespace

void Ice::set_remote(std::string ufrag, std::string pwd,
                     const std::vector<sdp::Candidate>& candidates, Instant now) {
  remote_ufrag_ = std::move(ufrag);
  remote_pwd_ = std::move(pwd);
  for (const sdp::Candidate& c : candidates)
    if (c.component == 1 && c.transport == "udp") add_pair(c.address, c.priority, now, false);
  if (state_ == State::New) state_ = State::Checking;
  next_pace_ = now;
}

Ice::Pair* Ice::find(const Address& remote) {
  for (Pair& p : pairs_)
    if (p.remote == remote) return &p;
  return nullptr;
}

void Ice::add_pair(const Address& remote, uint32_t priority, Instant now, bool triggered) {
  if (find(remote) || pairs_.size() >= 32) return;
  Pair pair;
  pair.remote = remote;
  pair.remote_priority = priority;
  pair.priority = pair_priority(config_.priority, priority);
  pair.next_send = now;
  pairs_.push_back(pair);
  // Keep the highest-priority pairs first; the selected index must survive the sort.
  std::optional<Address> selected_remote = selected();
  std::stable_sort(pairs_.begin(), pairs_.end(),
                   [](const Pair& a, const Pair& b) { return a.priority > b.priority; });
  if (selected_remote)
    for (size_t i = 0; i < pairs_.size(); ++i)
      if (pairs_[i].remote == *selected_remote) selected_ = i;
  if (triggered && !remote_pwd_.empty()) send_check(*find(remote), now);
}

void Ice::send_check(Pair& pair, Instant now) {
  if (pair.attempts == 0 || pair.st == Pair::St::Succeeded) pair.txid = stun::new_transaction_id();
  auto m = stun::Message::make(stun::Method::Binding, stun::Class::Request, pair.txid);
  m.add_text(stun::attr::kUsername, remote_ufrag_ + ":" + config_.ufrag);
  m.add_u32(stun::attr::kPriority, kPrflxPriority);
  m.add_u64(stun::attr::kIceControlling, config_.tiebreaker);
  if (pair.nominating) m.add_flag(stun::attr::kUseCandidate);
  out_.push_back(Transmit{pair.remote, stun::encode(m, stun::short_term_key(remote_pwd_), true)});
  if (pair.st == Pair::St::Waiting) pair.st = Pair::St::InProgress;
  ++pair.attempts;
  pair.next_send = now + kRetransmit;
}

void Ice::answer(const stun::Message& request, const Address& from) {
  auto m = stun::Message::make(stun::Method::Binding, stun::Class::Success, request.id);
  m.add_xor_address(stun::attr::kXorMappedAddress, from);
  out_.push_back(Transmit{from, stun::encode(m, stun::short_term_key(config_.pwd), true)});
}

void Ice::receive(Instant now, const Address& from, std::span<const uint8_t> datagram) {
  auto decoded = stun::decode(datagram);
  if (!decoded || decoded->method != stun::Method::Binding) return;
  const stun::Message& m = *decoded;

  if (m.klass == stun::Class::Request) {
    auto user = m.text(stun::attr::kUsername);
    if (!user || !user->starts_with(config_.ufrag + ":")) return;
    if (!remote_ufrag_.empty() && user->substr(config_.ufrag.size() + 1) != remote_ufrag_) return;
    if (!stun::check_integrity(datagram, stun::short_term_key(config_.pwd))) return;
    if (!m.has(stun::attr::kFingerprint)) return;
    if (m.has(stun::attr::kIceControlling)) {
      // Both sides think they control: the larger tiebreaker keeps the role (RFC 8445 7.3.1.1).
      auto theirs = m.u64(stun::attr::kIceControlling).value_or(0);
      if (config_.tiebreaker >= theirs) {
        auto e = stun::Message::make(stun::Method::Binding, stun::Class::Error, m.id);
        e.add_error(487, "Role Conflict");
        out_.push_back(Transmit{from, stun::encode(e, stun::short_term_key(config_.pwd), true)});
        return;
      }
    }
    answer(m, from);
    if (remote_pwd_.empty() || state_ == State::Disconnected) return;
    if (Pair* p = find(from)) {
      // A triggered check: the viewer has just shown this path works its way.
      if (p->st == Pair::St::Waiting || p->st == Pair::St::Failed) {
        p->st = Pair::St::Waiting;
        p->attempts = 0;
        send_check(*p, now);
      }
    } else {
      add_pair(from, m.u32(stun::attr::kPriority).value_or(0), now, true);
    }
    return;
  }

  if (m.klass != stun::Class::Success && m.klass != stun::Class::Error) return;
  if (remote_pwd_.empty() || !stun::check_integrity(datagram, stun::short_term_key(remote_pwd_)))
    return;

  if (consent_txid_ && m.id == *consent_txid_ && selected_ && pairs_[*selected_].remote == from) {
    consent_txid_.reset();
    if (m.klass == stun::Class::Success) consent_until_ = now + kConsentExpiry;
    return;
  }
  for (size_t i = 0; i < pairs_.size(); ++i) {
    Pair& p = pairs_[i];
    if (p.txid != m.id || p.st == Pair::St::Failed) continue;
    // Responses must come back from where the check went (RFC 8445 7.2.5.2.1).
    if (p.remote != from) return;
    if (m.klass == stun::Class::Error) {
      p.st = Pair::St::Failed;
      return;
    }
    p.st = Pair::St::Succeeded;
    if (p.nominating) {
      p.nominated = true;
      if (!selected_) {
        selected_ = i;
        state_ = State::Connected;
        consent_until_ = now + kConsentExpiry;
        schedule_consent(now);
      }
    } else if (!selected_ && std::none_of(pairs_.begin(), pairs_.end(),
                                          [](const Pair& q) { return q.nominating; })) {
      p.nominating = true;
      p.attempts = 0;
      send_check(p, now);
    }
    return;
  }
}

void Ice::schedule_consent(Instant now) {
  // Every 4 to 6 seconds, at random, so that consent checks of many sessions do not line up.
  auto jitter = std::chrono::milliseconds(4000 + static_cast<int64_t>(core::random_u64() % 2001));
  next_consent_ = now + jitter;
}

void Ice::handle_timeout(Instant now) {
  if (state_ == State::New || state_ == State::Disconnected) return;
  if (selected_) {
    if (now >= consent_until_) {
      state_ = State::Disconnected;
      return;
    }
    if (now >= next_consent_) {
      Pair& p = pairs_[*selected_];
      consent_txid_ = stun::new_transaction_id();
      auto m = stun::Message::make(stun::Method::Binding, stun::Class::Request, *consent_txid_);
      m.add_text(stun::attr::kUsername, remote_ufrag_ + ":" + config_.ufrag);
      m.add_u32(stun::attr::kPriority, kPrflxPriority);
      m.add_u64(stun::attr::kIceControlling, config_.tiebreaker);
      out_.push_back(Transmit{p.remote, stun::encode(m, stun::short_term_key(remote_pwd_), true)});
      schedule_consent(now);
    }
    return;
  }
  if (now < next_pace_) return;
  // One check per pacing interval: the nomination first, then retransmits, then new pairs.
  Pair* next = nullptr;
  for (Pair& p : pairs_) {
    if (p.st == Pair::St::Failed || p.nominated || now < p.next_send) continue;
    if (p.st == Pair::St::Succeeded && !p.nominating) continue;
    if (p.attempts >= kAttempts) {
      p.st = Pair::St::Failed;
      p.nominating = false;
      continue;
    }
    if (!next || (p.nominating && !next->nominating)) next = &p;
  }
  if (next) send_check(*next, now);
  next_pace_ = now + kPace;
}

std::optional<Instant> Ice::next_timeout() const {
  if (state_ == State::New || state_ == State::Disconnected) return std::nullopt;
  if (selected_) return std::min(consent_until_, next_consent_);
  std::optional<Instant> earliest;
  for (const Pair& p : pairs_) {
    if (p.st == Pair::St::Failed || p.nominated) continue;
    if (p.st == Pair::St::Succeeded && !p.nominating) continue;
    Instant at = std::max(p.next_send, next_pace_);
    if (!earliest || at < *earliest) earliest = at;
  }
  return earliest;
}

std::optional<Address> Ice::selected() const {
  if (!selected_) return std::nullopt;
  return pairs_[*selected_].remote;
}

bool Ice::knows(const Address& from) const {
  for (const Pair& p : pairs_)
    if (p.remote == from) return true;
  return false;
}

}  // namespace vemlar::stream::rtc
