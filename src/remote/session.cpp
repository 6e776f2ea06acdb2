#include "remote/session.h"

#include <condition_variable>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/thread.h"
#include "remote/clipboard.h"
#include "remote/wire.h"

namespace vemlar::remote::session {

namespace {

constexpr core::Millis kIdleWait{500};
constexpr core::Millis kSendWait{2};
constexpr core::Millis kRecordWait{20};  // How soon the organisation's record answer is seen.
constexpr int64_t kTickMs = 500;
constexpr const char* kWhyViewOnly = "accessibility";

// The end value, and what wakes the thread from a paced wait when the owner asks it to stop.
struct EndSlot {
  std::mutex mutex;
  std::condition_variable wake;
  std::optional<Ended> ended;
  std::atomic<uint64_t> untyped{0};
};

// What the control thread owns for its whole life.
class Loop {
 public:
  Loop(Start start, std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<EndSlot> slot)
      : start_(std::move(start)),
        stop_(std::move(stop)),
        slot_(std::move(slot)),
        clock_(start_.clock != nullptr ? *start_.clock : core::system_clock()) {}

  void run() {
    // What was on the clipboard before the session is never sent.
    if (start_.clipboard) clipboard_.emplace(*start_.clipboard);
    controller_.emplace(std::move(start_.areas));
    files_.emplace(std::move(start_.files));
    if (start_.poster) post_ = start_.poster();

    std::optional<Ended> ended;
    try {
      ended = body();
    } catch (...) {
      // Even a bug must not leave a key or a button held on the person's computer.
      finish();
      throw;
    }
    finish();
    std::lock_guard lock(slot_->mutex);
    slot_->ended = ended;
  }

 private:
  std::optional<Ended> body() {
    granted_ = post_ != nullptr && post_->granted();
    send_ready();
    int64_t last_tick = clock_.steady_ms();
    if (stopped()) return std::nullopt;

    const auto seal_and_send = [this](std::vector<uint8_t> plain) {
      auto sealed = start_.keys->seal(plain);
      return sealed.has_value() && start_.channel->send(std::move(*sealed));
    };
    for (;;) {
      if (const int64_t now = clock_.steady_ms(); now - last_tick >= kTickMs) {
        last_tick = now;
        tick();
      }
      for (const auto& answer : files_->pump(seal_and_send)) send(answer);

      const core::Millis wait = files_->can_send()    ? kSendWait
                                : files_->recording() ? kRecordWait
                                                      : kIdleWait;
      const int64_t asked = clock_.steady_ms();
      auto envelope = start_.channel->next(wait);
      if (!envelope) {
        if (stopped()) return std::nullopt;
        // A channel that is gone answers at once; without this the loop would spin until the
        // owner notices.
        rest(asked + wait.count());
        if (stopped()) return std::nullopt;
        continue;
      }
      auto plain = start_.keys->open(*envelope);
      if (!plain) return Ended::Refused;
      if (auto message = wire::parse(*plain)) {
        if (std::holds_alternative<wire::from::Bye>(*message)) return Ended::Bye;
        dispatch(*message);
      }
      no_message_yet_ = false;
      if (stopped()) return std::nullopt;
    }
  }

  void tick() {
    if (granted_) {
      if (no_message_yet_) send_ready();
    } else if (post_ != nullptr && post_->granted()) {
      granted_ = true;
      send_ready();
    } else if (no_message_yet_) {
      send_ready();
    }
    if (clipboard_) {
      // A longer text is dropped; its change is consumed, so it is not offered again.
      if (auto text = clipboard_->changed(); text && text->size() <= wire::kMaxClipBytes) {
        send(wire::to::Clip{std::move(*text)});
      }
    }
  }

  void dispatch(const wire::FromViewer& message) {
    std::visit(
        [this, &message](const auto& m) {
          using M = std::decay_t<decltype(m)>;
          if constexpr (std::is_same_v<M, wire::from::Clip>) {
            if (clipboard_) clipboard_->put(m.s);
          } else if constexpr (std::is_same_v<M, wire::from::File> ||
                               std::is_same_v<M, wire::from::Pick> ||
                               std::is_same_v<M, wire::from::Got> ||
                               std::is_same_v<M, wire::from::Cancel> ||
                               std::is_same_v<M, wire::from::Data>) {
            for (const auto& answer : files_->handle(message)) send(answer);
          } else if constexpr (std::is_same_v<M, wire::from::Bye>) {
            // Ends the loop before it gets here.
          } else {
            // Input that comes while it cannot be posted is dropped, not kept for later.
            if (!granted_) return;
            for (const auto& action : controller_->handle(message)) post_->post(action);
            slot_->untyped.store(post_->untyped());
          }
        },
        message);
  }

  void finish() {
    if (post_ != nullptr) {
      for (const auto& action : controller_->release_all()) post_->post(action);
    }
    files_->end();
  }

  void send_ready() {
    wire::to::Ready ready{.view_only = !granted_, .why = std::nullopt};
    if (!granted_) ready.why = kWhyViewOnly;
    send(ready);
  }

  // A message that cannot be sealed or queued is lost.
  void send(const wire::ToViewer& message) {
    auto sealed = start_.keys->seal(wire::encode(message));
    if (sealed) (void)start_.channel->send(std::move(*sealed));
  }

  [[nodiscard]] bool stopped() const { return stop_->load(); }

  // Sleeps until the clock reaches `until_ms`, or until the owner asks the thread to stop.
  void rest(int64_t until_ms) {
    const int64_t left = until_ms - clock_.steady_ms();
    if (left <= 0) return;
    // The alarm may ring after this returns, so what it touches is shared.
    auto rung = std::make_shared<bool>(false);
    const auto alarm = clock_.set_alarm(core::Millis(left), [slot = slot_, rung] {
      {
        std::lock_guard lock(slot->mutex);
        *rung = true;
      }
      slot->wake.notify_all();
    });
    {
      std::unique_lock lock(slot_->mutex);
      slot_->wake.wait(lock, [&] { return *rung || stopped(); });
    }
    clock_.cancel_alarm(alarm);
  }

  Start start_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<EndSlot> slot_;
  core::Clock& clock_;
  std::optional<clipboard::Clipboard> clipboard_;
  std::unique_ptr<Post> post_;  // Null: view only for the whole session.
  std::optional<control::Controller> controller_;
  std::optional<files::Files> files_;
  bool granted_ = false;        // Once true, never asked again.
  bool no_message_yet_ = true;  // Until the first envelope opens.
};

}  // namespace

struct Input::Slot : EndSlot {};

Input::Input()
    : stop_(std::make_shared<std::atomic<bool>>(false)), slot_(std::make_shared<Slot>()) {}

std::unique_ptr<Input> Input::start(Start start) {
  VEMLAR_CHECK(start.channel != nullptr && start.keys != nullptr);
  std::unique_ptr<Input> input(new Input());
  auto loop = std::make_unique<Loop>(std::move(start), input->stop_, input->slot_);
  auto thread = core::start_thread("vemlar-control", [loop = std::move(loop)] { loop->run(); });
  // A thread that cannot be started leaves an Input that never ends by itself.
  if (thread) input->thread_ = std::move(*thread);
  return input;
}

Input::~Input() { stop(); }

void Input::stop() {
  stop_->store(true);
  {
    // Taken so that a thread between its check and its wait still sees the flag.
    std::lock_guard lock(slot_->mutex);
  }
  slot_->wake.notify_all();
  if (thread_.joinable()) thread_.join();
}

uint64_t Input::untyped() const { return slot_->untyped.load(); }

std::optional<Ended> Input::ended() const {
  std::lock_guard lock(slot_->mutex);
  return slot_->ended;
}

}  // namespace vemlar::remote::session
