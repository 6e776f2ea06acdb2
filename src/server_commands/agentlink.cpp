#include "server_commands/agentlink.h"

#include <deque>
#include <memory>

#include "core/shared.h"
#include "server_commands/websocket.h"

namespace vemlar::agentlink {
namespace {

using namespace std::chrono_literals;
using websocket::Frame;

// The 128-bit big-endian value of the id, modulo 1000.
uint32_t jitter_of(const core::Uuid& id) {
  uint32_t rest = 0;
  for (const uint8_t byte : id.bytes) rest = (rest * 256 + byte) % 1000;
  return rest;
}

bool fits_in_header(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7f) return false;
  }
  return true;
}

// What the link's thread hands to the task.
struct Inbox {
  core::Shared<std::deque<Frame>> frames;
  core::Notification arrived;
};

core::Task<upload::Result<Target>> target(upload::DeviceClient& client) {
  std::optional<std::string> url = link_url(client.base_url());
  if (!url) co_return upload::fail(upload::UploadError::Kind::InsecureBase);
  upload::Result<std::string> token = co_await client.access_token();
  if (!token) co_return core::fail(token.error());
  co_return Target{.url = std::move(*url), .token = std::move(*token)};
}

}  // namespace

Backoff::Backoff(const core::Uuid& device_id) : jitter_(jitter_of(device_id)) {}

std::chrono::nanoseconds Backoff::wait() {
  const std::chrono::duration<double> stretch =
      std::chrono::duration<double>(delay_) * (static_cast<double>(jitter_) / 1000.0);
  const std::chrono::nanoseconds now =
      delay_ + std::chrono::duration_cast<std::chrono::nanoseconds>(stretch);
  delay_ = std::min<std::chrono::seconds>(delay_ * 2, kMost);
  return now;
}

Heard heard(const Frame& frame) {
  switch (frame.kind) {
    case Frame::Kind::Close:
    case Frame::Kind::Ended:
      return Heard::End;
    case Frame::Kind::Text:
      return frame.data == "poll" ? Heard::Poll : Heard::Nothing;
    case Frame::Kind::Binary:
      return Heard::Nothing;
  }
  return Heard::Nothing;
}

std::optional<std::string> link_url(std::string_view base) {
  std::string address = std::string(base) + "/v1/link";
  if (address.starts_with("https://")) return "wss://" + address.substr(8);
  if (address.starts_with("http://")) return "ws://" + address.substr(7);
  return std::nullopt;
}

core::Task<Outcome> connect_once(core::Clock& clock, upload::DeviceClient& client,
                                 core::Notification poll_now, core::Notification stop) {
  const upload::Result<Target> to = co_await target(client);
  if (!to) {
    co_return to.error().kind == upload::UploadError::Kind::CredentialRejected
        ? Outcome::CredentialRejected
        : Outcome::Failed;
  }
  if (!fits_in_header(to->token)) co_return Outcome::Failed;

  const auto inbox = std::make_shared<Inbox>();
  const auto on_frame = [inbox](Frame frame) {
    inbox->frames.update([&](std::deque<Frame>& frames) { frames.push_back(std::move(frame)); });
    inbox->arrived.notify_one();
  };
  const std::string url = to->url;
  const std::string token = to->token;
  auto opened = co_await client.runtime().blocking([&] {
    return websocket::Link::open(url, token, kConnectLimit, on_frame);
  });
  if (!opened) {
    co_return opened.error() == websocket::OpenError::Unauthorised ? Outcome::Unauthorised
                                                                   : Outcome::Failed;
  }
  const std::unique_ptr<websocket::Link> link = std::move(*opened);
  const auto send_ping = [&] { return link->send_text("ping"); };

  int64_t heard_ms = clock.steady_ms();
  int64_t next_tick_ms = heard_ms;  // The first tick comes at once.
  for (;;) {
    core::Waiter waiter(inbox->arrived, stop);
    if (stop.latched()) co_return Outcome::Ended;
    bool ended = false;
    const std::deque<Frame> frames = inbox->frames.update([](std::deque<Frame>& all) {
      return std::exchange(all, {});
    });
    for (const Frame& frame : frames) {
      heard_ms = clock.steady_ms();
      const Heard meaning = heard(frame);
      if (meaning == Heard::End) ended = true;
      if (meaning == Heard::Poll) poll_now.notify_one();
    }
    if (ended) co_return Outcome::Ended;

    const int64_t now_ms = clock.steady_ms();
    if (now_ms >= next_tick_ms) {
      if (core::Millis(now_ms - heard_ms) > kSilence) co_return Outcome::Ended;
      if (!co_await client.runtime().blocking(send_ping)) co_return Outcome::Ended;
      next_tick_ms += core::Millis(kTick).count();
      continue;
    }
    static_cast<void>(co_await waiter.wait_for(clock, core::Millis(next_tick_ms - now_ms)));
  }
}

core::Task<> run(core::Clock& clock, upload::DeviceClient client, core::Notification poll_now,
                 core::Notification stop) {
  Backoff backoff(client.credential().device_id);
  while (!stop.latched()) {
    const Outcome outcome = co_await connect_once(clock, client, poll_now, stop);
    if (stop.latched()) co_return;
    core::Millis wait{};
    switch (outcome) {
      case Outcome::CredentialRejected:
        if (client.revoked()) co_return;
        // Not yet a revocation: tried again like any failure.
        wait = std::chrono::ceil<core::Millis>(backoff.wait());
        break;
      case Outcome::Unauthorised:
        wait = kUnauthorisedWait;
        break;
      case Outcome::Ended:
        backoff.reset();
        [[fallthrough]];
      case Outcome::Failed:
        wait = std::chrono::ceil<core::Millis>(backoff.wait());
        break;
    }
    if (co_await core::sleep_or_stop(clock, wait, stop)) co_return;
  }
}

}  // namespace vemlar::agentlink
