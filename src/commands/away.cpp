#include "commands/away.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "core/notification.h"
#include "core/saturating.h"
#include "core/text.h"
#include "core/uuid.h"
#include "queue/ingest.h"
#include "upload/answers.h"
#include "upload/credential.h"
#include "upload/sent.h"
#include "upload/wake.h"

namespace vemlar::away {
namespace {

using runtime::Application;
using runtime::Caller;
using runtime::CommandResult;
using namespace std::chrono_literals;

constexpr core::Millis kConfirmWait = 4s;
constexpr size_t kNoteLimit = 500;
constexpr double kFitLeast = 120;
constexpr double kFitMost = 520;
constexpr std::string_view kRefused = "Brastel did not take that";
constexpr std::string_view kSignedOut = "This computer is signed out of Vemlar";

std::mutex opener_mutex;
std::function<void()>& opener() {
  static std::function<void()> value;
  return value;
}

std::atomic<Application*> APP = nullptr;

bool is_card_window(std::string_view label) { return label == "away" || label == "after-shift"; }

using upload::OfflineAnswer;
using upload::OfflineTimeBody;

std::optional<std::string> note_of(const std::optional<std::string>& given) {
  if (!given) return std::nullopt;
  const std::string kept(core::first_scalars(core::trim(*given), kNoteLimit));
  if (kept.empty()) return std::nullopt;
  return kept;
}

// Until the server has every idle record of the stretch, or the limit; either way the claim goes.
core::Task<> wait_for_records(Application& app, const Card& card) {
  std::vector<core::Uuid> ids;
  for (const std::string& id : card.ids) {
    if (const auto parsed = core::Uuid::parse(id)) ids.push_back(*parsed);
  }
  if (ids.empty()) co_return;
  const int64_t deadline = core::saturating_add(app.clock.steady_ms(), kConfirmWait.count());
  while (true) {
    core::Waiter waiter(upload::sent::CHANGED);
    if (upload::sent::all_confirmed(ids)) co_return;
    const int64_t left = deadline - app.clock.steady_ms();
    if (left <= 0) co_return;
    const auto woken = co_await waiter.wait_for(app.clock, core::Millis(left));
    if (!woken) co_return;
  }
}

struct AnswerArguments {
  std::string kind;
  std::optional<std::string> note;

  static constexpr auto json_record() {
    return json::record(json::field("kind", &AnswerArguments::kind),
                        json::field("note", &AnswerArguments::note));
  }
};

// What the away page shows of the pending card.
struct CardView {
  int64_t start_ms = 0;
  int64_t end_ms = 0;
  int64_t minutes = 0;
  bool meeting_first = false;

  static constexpr auto json_record() {
    return json::record(json::field("startMs", &CardView::start_ms),
                        json::field("endMs", &CardView::end_ms),
                        json::field("minutes", &CardView::minutes),
                        json::field("meetingFirst", &CardView::meeting_first));
  }
};

struct FitArguments {
  std::optional<json::Value> height;

  static constexpr auto json_record() {
    return json::record(json::field("height", &FitArguments::height));
  }
};

core::Task<CommandResult<json::Value>> away_answer(Caller caller, AnswerArguments arguments) {
  Application& app = caller.app;
  const std::optional<Card> card = pending();
  if (!card) co_return to_json({.result = "closed"});
  // The away page closes its own window; from anywhere else the window goes with the card.
  Application* const closing = caller.window == "away" ? nullptr : &app;

  if (arguments.kind == "not_work") {
    clear(closing);
    co_return to_json({.result = "closed"});
  }
  if (arguments.kind != "meeting" && arguments.kind != "call" && arguments.kind != "other") {
    co_return core::fail(fmt::format("unknown answer {}", arguments.kind));
  }

  // The server judges the claim against the stretch's idle records, so those go first.
  upload::SEND_NOW.notify_one();
  auto confirmed = wait_for_records(app, *card);
  co_await std::move(confirmed);

  const std::optional<std::string> body = offline_time_body(*card, arguments.kind, arguments.note);
  if (!body) co_return to_json({.result = "closed"});

  auto made = client(app);
  std::optional<upload::DeviceClient> device = co_await std::move(made);
  if (!device) co_return to_json({.result = "unreachable"});
  const upload::http::Request request{.path = "v1/offline-time", .body = *body};
  auto sent = device->send_authed(request);
  const upload::Result<upload::http::Response> answer = co_await std::move(sent);
  const AwayResult result = result_of(answer);

  if (result.result != "unreachable") {
    PENDING.clear_if(*card);
    if (closing && !pending()) closing->shell.destroy("away");
  }
  co_return to_json(result);
}

CommandResult<std::optional<CardView>> away_view(Caller) {
  const std::optional<Card> card = pending();
  if (!card) return std::optional<CardView>();
  return std::optional<CardView>(
      CardView{card->start_ms, card->end_ms, card->minutes, card->meeting_first});
}

CommandResult<> away_close(Caller caller) {
  clear(&caller.app);
  return {};
}

CommandResult<> away_fit(Caller caller, FitArguments arguments) {
  if (!is_card_window(caller.window)) return {};
  const double height = fitted_height(arguments.height && arguments.height->is_number()
                                          ? arguments.height->get<double>()
                                          : std::nan(""));
  platform::Shell& shell = caller.app.shell;
  shell.set_size(caller.window, {kCardWidth, height});
  std::optional<platform::Monitor> monitor = shell.monitor_of(caller.window);
  if (!monitor) {
    for (const platform::Monitor& each : shell.monitors()) {
      if (each.primary) monitor = each;
    }
  }
  if (!monitor) return {};
  const platform::Point logical = card_position(monitor);
  shell.set_position(caller.window,
                     {logical.x * monitor->scale_factor, logical.y * monitor->scale_factor});
  return {};
}

}  // namespace

void PendingCard::put(Card card) {
  const std::scoped_lock lock(mutex_);
  card_ = std::move(card);
}

std::optional<Card> PendingCard::get() const {
  const std::scoped_lock lock(mutex_);
  return card_;
}

void PendingCard::clear() {
  const std::scoped_lock lock(mutex_);
  card_.reset();
}

void PendingCard::clear_if(const Card& answered) {
  const std::scoped_lock lock(mutex_);
  if (card_ == answered) card_.reset();
}

namespace {

// Lets go of the application when it ends, so that a later one may take its place.
struct Held {
  Application* app;
  explicit Held(Application* held) : app(held) {}
  ~Held() {
    Application* expected = app;
    APP.compare_exchange_strong(expected, nullptr);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
};

}  // namespace

void init(Application& app) {
  Application* none = nullptr;
  if (APP.compare_exchange_strong(none, &app)) app.manage(std::make_shared<const Held>(&app));
}

void set_opener(std::function<void()> open) {
  const std::scoped_lock lock(opener_mutex);
  opener() = std::move(open);
}

void offer(Card card) {
  PENDING.put(std::move(card));
  std::function<void()> open;
  {
    const std::scoped_lock lock(opener_mutex);
    open = opener();
  }
  if (open) return open();
  if (Application* const app = APP) show(*app, "away");
}

std::optional<Card> pending() { return PENDING.get(); }

void clear(Application* app) {
  PENDING.clear();
  if (app) app->shell.destroy("away");
}

platform::WindowSpec card_window(std::string_view label) {
  return {.label = std::string(label),
          .page = fmt::format("index.html?view={}", label),
          .title = "Vemlar",
          .size = {kCardWidth, kCardHeight},
          .visible = false,  // Until it stands in its place.
          .focused = false,
          .resizable = false,
          .maximizable = false,
          .decorated = false,
          .transparent = true,
          .always_on_top = true,
          .in_task_bar = false,
          .remembered = false,
          .sticky = true,
          .takes_focus = false,
          .minimisable = false};
}

platform::Point card_position(const std::optional<platform::Monitor>& monitor) {
  if (!monitor || !(monitor->scale_factor > 0)) return {40, 40};
  const platform::Rect& area = monitor->work_area;
  return {(area.position.x + area.size.width) / monitor->scale_factor - kCardWidth,
          area.position.y / monitor->scale_factor};
}

void show(Application& app, std::string_view label) {
  platform::Shell& shell = app.shell;
  shell.destroy(label);
  std::optional<platform::Monitor> primary;
  for (const platform::Monitor& each : shell.monitors()) {
    if (each.primary) primary = each;
  }
  if (!shell.create_window(card_window(label))) return;
  const platform::Point logical = card_position(primary);
  const double scale = primary ? primary->scale_factor : 1;
  shell.set_position(label, {logical.x * scale, logical.y * scale});
  shell.show(label);
}

double fitted_height(double asked) {
  if (!std::isfinite(asked)) return kCardHeight;
  return std::clamp(asked, kFitLeast, kFitMost);
}

core::Task<std::optional<upload::DeviceClient>> client(Application& app) {
  const auto stored =
      co_await app.async.blocking([&] { return upload::load_device_credential(app.keychain); });
  if (!stored || !*stored) co_return std::nullopt;
  auto made = upload::DeviceClient::create(app.async, runtime::api_base_url(), **stored);
  if (!made) co_return std::nullopt;
  co_return std::move(*made);
}

json::Value to_json(const AwayResult& result) {
  json::Value out = {{"result", result.result}};
  if (result.status) out["status"] = *result.status;
  if (result.reason) out["reason"] = *result.reason;
  return out;
}

AwayResult result_of(const upload::Result<upload::http::Response>& answer) {
  using Kind = upload::UploadError::Kind;
  if (!answer) {
    if (answer.error().kind == Kind::CredentialRejected) {
      return {.result = "refused", .reason = std::string(kSignedOut)};
    }
    return {.result = "unreachable"};
  }
  if (answer->status == upload::http::kUnauthorized) {
    return {.result = "refused", .reason = std::string(kSignedOut)};
  }
  if (!answer->ok() || !answer->body) return {.result = "unreachable"};
  const json::Result<OfflineAnswer> read = json::read<OfflineAnswer>(*answer->body);
  if (!read) return {.result = "unreachable"};
  if (read->status == "pending" || read->status == "approved") {
    return {.result = "sent", .status = read->status};
  }
  return {.result = "refused", .reason = read->reason.value_or(std::string(kRefused))};
}

std::optional<std::string> offline_time_body(const Card& card, std::string_view kind,
                                             const std::optional<std::string>& note) {
  const auto from = ingest::iso_from_ms(card.start_ms);
  const auto to = ingest::iso_from_ms(card.end_ms);
  if (!from || !to) return std::nullopt;
  return json::write(OfflineTimeBody{.from = *from,
                                     .to = *to,
                                     .kind = std::string(kind),
                                     .clock_err_s = card.clock_error_s,
                                     .note = note_of(note)});
}

void register_away(runtime::CommandRegistry& registry) {
  registry.add("away_view", away_view);
  registry.add("away_answer", away_answer);
  registry.add("away_fit", away_fit);
  registry.add("away_close", away_close);
}

}  // namespace vemlar::away
