#include "platform/linux/portal_screen_cast.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <thread>

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include "core/files.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/linux/glib_ptr.h"

namespace vemlar::platform {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr uint32_t kMonitors = 1;
constexpr uint32_t kCursorEmbedded = 2;
constexpr uint32_t kPersistUntilRevoked = 2;
// Creating and choosing need nobody: only the start may wait on the person.
constexpr auto kQuickAnswer = 10s;
constexpr int kCallTimeoutMs = 10'000;

constexpr std::string_view kStateName = "screen-permission";
constexpr std::string_view kTokenName = "screen-cast-token";
// A token is a short printable word; anything longer is not one the portal gave.
constexpr size_t kLongestToken = 512;

std::string error_text(std::string_view what, const GErrorSlot& error) {
  return fmt::format("{}: {}", what, core::to_valid_utf8(error.message()));
}

// The request's path is known before the call, so its answer cannot slip by unseen.
std::string request_path(GDBusConnection* bus, std::string_view token) {
  std::string sender = g_dbus_connection_get_unique_name(bus);
  if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return fmt::format("{}/request/{}/{}", kPortalPath, sender, token);
}

std::string next_token() {
  static std::atomic<uint64_t> count{0};
  return fmt::format("vemlar_{}_{}", getpid(), count.fetch_add(1));
}

std::optional<double> pair_member(GVariant* pair, bool second) {
  if (pair == nullptr || !g_variant_is_of_type(pair, G_VARIANT_TYPE("(ii)"))) return std::nullopt;
  int32_t a = 0;
  int32_t b = 0;
  g_variant_get(pair, "(ii)", &a, &b);
  return second ? b : a;
}

class DesktopCastPortal final : public CastPortal {
 public:
  using Handler = std::function<void(uint32_t, GVariant*)>;

  DesktopCastPortal() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    GErrorSlot error;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out());
    if (bus_ == nullptr) {
      failure_ = error_text("no session bus", error);
      return;
    }
    // The answers are dispatched on the portal's own loop, never on a caller's.
    g_main_context_push_thread_default(context_);
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_, kPortal, "org.freedesktop.portal.Request", "Response", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &DesktopCastPortal::on_response, this, nullptr);
    g_main_context_pop_thread_default(context_);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }

  ~DesktopCastPortal() override {
    if (bus_ != nullptr) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    g_main_loop_quit(loop_);
    if (thread_.joinable()) thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    if (bus_ != nullptr) g_object_unref(bus_);
  }

  core::Result<std::string, std::string> start(const std::optional<std::string>& restore_token,
                                               std::function<void(CastAnswer)> answered) override {
    if (!failure_.empty()) return core::fail(failure_);
    const std::string session_token = next_token();
    auto created = ask_quickly("CreateSession", [&](const std::string& token) {
      GVariantBuilder options;
      g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
      g_variant_builder_add(&options, "{sv}", "session_handle_token",
                            g_variant_new_string(session_token.c_str()));
      return g_variant_new("(a{sv})", &options);
    });
    if (!created) return core::fail(std::move(created).error());
    GVariantPtr handle_value(
        g_variant_lookup_value(created->get(), "session_handle", G_VARIANT_TYPE_STRING));
    if (!handle_value) return core::fail(std::string("the portal named no screen cast session"));
    const std::string session = g_variant_get_string(handle_value.get(), nullptr);
    if (!g_variant_is_object_path(session.c_str())) {
      return core::fail(std::string("the portal named no screen cast session"));
    }

    const uint32_t cursor = cursor_modes();
    auto selected = ask_quickly("SelectSources", [&](const std::string& token) {
      GVariantBuilder options;
      g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
      g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kMonitors));
      g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(TRUE));
      if ((cursor & kCursorEmbedded) != 0) {
        g_variant_builder_add(&options, "{sv}", "cursor_mode",
                              g_variant_new_uint32(kCursorEmbedded));
      }
      g_variant_builder_add(&options, "{sv}", "persist_mode",
                            g_variant_new_uint32(kPersistUntilRevoked));
      if (restore_token) {
        g_variant_builder_add(&options, "{sv}", "restore_token",
                              g_variant_new_string(restore_token->c_str()));
      }
      return g_variant_new("(oa{sv})", session.c_str(), &options);
    });
    if (!selected) {
      close(session);
      return core::fail(std::move(selected).error());
    }

    const std::string token = next_token();
    listen(request_path(bus_, token),
           [answered = std::move(answered)](uint32_t response, GVariant* results) {
             answered(read_cast_answer(response, results));
           });
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    GErrorSlot error;
    GVariantPtr reply(g_dbus_connection_call_sync(
        bus_, kPortal, kPortalPath, kScreenCast, "Start",
        g_variant_new("(osa{sv})", session.c_str(), "", &options), G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, error.out()));
    if (!reply) {
      forget(request_path(bus_, token));
      close(session);
      return core::fail(error_text("the screen cast did not start", error));
    }
    return session;
  }

  core::Result<int, std::string> open_remote(const std::string& session) override {
    if (!failure_.empty()) return core::fail(failure_);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    GUnixFDList* fds = nullptr;
    GErrorSlot error;
    GVariantPtr reply(g_dbus_connection_call_with_unix_fd_list_sync(
        bus_, kPortal, kPortalPath, kScreenCast, "OpenPipeWireRemote",
        g_variant_new("(oa{sv})", session.c_str(), &options), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &fds, nullptr, error.out()));
    GObjectPtr<GUnixFDList> owned(fds);
    if (!reply) return core::fail(error_text("no PipeWire remote for the screen cast", error));
    int32_t index = -1;
    g_variant_get(reply.get(), "(h)", &index);
    if (!owned || index < 0 || index >= g_unix_fd_list_get_length(owned.get())) {
      return core::fail(std::string("the portal sent no PipeWire remote"));
    }
    const int fd = g_unix_fd_list_get(owned.get(), index, error.out());
    if (fd < 0) return core::fail(error_text("no PipeWire remote for the screen cast", error));
    return fd;
  }

  void close(const std::string& session) override {
    if (bus_ == nullptr) return;
    GErrorSlot error;
    GVariantPtr reply(g_dbus_connection_call_sync(
        bus_, kPortal, session.c_str(), "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, error.out()));
    if (!reply) core::log("screen cast not closed: {}", core::to_valid_utf8(error.message()));
  }

 private:
  // Calls a portal method whose answer comes as a Response soon, and waits for that answer.
  template <typename MakeArguments>
  core::Result<GVariantPtr, std::string> ask_quickly(const char* method,
                                                     MakeArguments make_arguments) {
    struct Answer {
      std::mutex mutex;
      std::condition_variable came;
      std::optional<uint32_t> response;
      GVariantPtr results;
    };
    const auto answer = std::make_shared<Answer>();
    const std::string token = next_token();
    const std::string path = request_path(bus_, token);
    listen(path, [answer](uint32_t response, GVariant* results) {
      std::lock_guard lock(answer->mutex);
      answer->response = response;
      answer->results.reset(g_variant_ref(results));
      answer->came.notify_all();
    });
    GErrorSlot error;
    GVariantPtr reply(g_dbus_connection_call_sync(
        bus_, kPortal, kPortalPath, kScreenCast, method, make_arguments(token),
        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, error.out()));
    if (!reply) {
      forget(path);
      return core::fail(
          error_text(fmt::format("the screen cast portal refused {}", method), error));
    }
    std::unique_lock lock(answer->mutex);
    if (!answer->came.wait_for(lock, kQuickAnswer, [&] { return answer->response.has_value(); })) {
      lock.unlock();
      forget(path);
      return core::fail(fmt::format("the screen cast portal did not answer {}", method));
    }
    if (*answer->response != 0) {
      return core::fail(
          fmt::format("the screen cast portal answered {} with {}", method, *answer->response));
    }
    return std::move(answer->results);
  }

  uint32_t cursor_modes() {
    GErrorSlot error;
    GVariantPtr reply(g_dbus_connection_call_sync(
        bus_, kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kScreenCast, "AvailableCursorModes"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, error.out()));
    if (!reply) return 0;
    GVariant* inner = nullptr;
    g_variant_get(reply.get(), "(v)", &inner);
    GVariantPtr value(inner);
    if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) return 0;
    return g_variant_get_uint32(value.get());
  }

  void listen(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[path] = std::move(handler);
  }

  void forget(const std::string& path) {
    std::lock_guard lock(mutex_);
    handlers_.erase(path);
  }

  static void on_response(GDBusConnection*, const char*, const char* path, const char*, const char*,
                          GVariant* parameters, void* self) {
    auto& portal = *static_cast<DesktopCastPortal*>(self);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    Handler handler;
    {
      std::lock_guard lock(portal.mutex_);
      const auto found = portal.handlers_.find(path);
      if (found == portal.handlers_.end()) return;
      handler = std::move(found->second);
      portal.handlers_.erase(found);
    }
    uint32_t response = 2;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &response, &results);
    GVariantPtr owned(results);
    handler(response, owned.get());
  }

  GMainContext* context_;
  GMainLoop* loop_;
  GDBusConnection* bus_ = nullptr;
  std::string failure_;
  unsigned subscription_ = 0;
  std::mutex mutex_;
  std::map<std::string, Handler, std::less<>> handlers_;
  std::thread thread_;
};

// An open cast: its streams, and the remote they are read from.
class PortalCastSession final : public CastSession {
 public:
  PortalCastSession(std::shared_ptr<CastPortal> portal, std::string handle, int fd,
                    std::vector<CastStream> streams)
      : portal_(std::move(portal)),
        handle_(std::move(handle)),
        fd_(fd),
        streams_(std::move(streams)) {}
  ~PortalCastSession() override {
    if (fd_ >= 0) ::close(fd_);
    portal_->close(handle_);
  }
  PortalCastSession(const PortalCastSession&) = delete;
  PortalCastSession& operator=(const PortalCastSession&) = delete;

  [[nodiscard]] int pipewire_fd() const override { return fd_; }
  [[nodiscard]] const std::vector<CastStream>& streams() const override { return streams_; }

 private:
  std::shared_ptr<CastPortal> portal_;
  std::string handle_;
  int fd_;
  std::vector<CastStream> streams_;
};

std::optional<ScreenPermit> read_state(std::string_view text) {
  text = core::trim(text);
  if (text == "granted") return ScreenPermit::Granted;
  if (text == "refused") return ScreenPermit::Refused;
  if (text == "waiting") return ScreenPermit::Waiting;
  return std::nullopt;
}

bool usable_token(std::string_view token) {
  if (token.empty() || token.size() > kLongestToken) return false;
  for (const char c : token) {
    if (c <= 0x20 || c >= 0x7f) return false;
  }
  return true;
}

}  // namespace

CastAnswer read_cast_answer(uint32_t response, GVariant* results) {
  CastAnswer answer{.response = response};
  if (results == nullptr || !g_variant_is_of_type(results, G_VARIANT_TYPE_VARDICT)) return answer;
  if (GVariantPtr token(g_variant_lookup_value(results, "restore_token", G_VARIANT_TYPE_STRING));
      token) {
    answer.restore_token = g_variant_get_string(token.get(), nullptr);
  }
  GVariantPtr streams(g_variant_lookup_value(results, "streams", G_VARIANT_TYPE("a(ua{sv})")));
  if (!streams) return answer;
  GVariantIter iter;
  g_variant_iter_init(&iter, streams.get());
  uint32_t node = 0;
  GVariant* properties = nullptr;
  while (g_variant_iter_next(&iter, "(u@a{sv})", &node, &properties)) {
    GVariantPtr owned(properties);
    GVariantPtr position(g_variant_lookup_value(owned.get(), "position", G_VARIANT_TYPE("(ii)")));
    GVariantPtr size(g_variant_lookup_value(owned.get(), "size", G_VARIANT_TYPE("(ii)")));
    const auto width = pair_member(size.get(), false);
    const auto height = pair_member(size.get(), true);
    // A stream of no known size is no monitor that a picture could be planned for.
    if (!width || !height || *width <= 0 || *height <= 0) continue;
    answer.streams.push_back({.node = node,
                              .bounds = {{pair_member(position.get(), false).value_or(0),
                                          pair_member(position.get(), true).value_or(0)},
                                         {*width, *height}}});
  }
  return answer;
}

std::shared_ptr<CastPortal> desktop_cast_portal() { return std::make_shared<DesktopCastPortal>(); }

// One start: its answer, if it came while the opener still waited for it.
struct PortalCastSource::Attempt {
  std::mutex mutex;
  std::condition_variable came;
  std::optional<CastAnswer> answer;
  bool late = false;  // Nobody waits any more: the source takes the answer itself.
  bool asked = false;
  std::string session;
};

PortalCastSource::PortalCastSource(std::filesystem::path dir, std::shared_ptr<CastPortal> portal,
                                   std::chrono::milliseconds start_wait)
    : dir_(std::move(dir)), start_wait_(start_wait), portal_(std::move(portal)) {
  if (const auto stored = core::read_file(dir_ / kStateName, 64)) {
    state_ = read_state(*stored).value_or(ScreenPermit::NotAsked);
  }
  if (const auto token = core::read_file(dir_ / kTokenName, kLongestToken + 2)) {
    const std::string_view trimmed = core::trim(*token);
    if (usable_token(trimmed)) token_ = std::string(trimmed);
  }
  // Without its token a grant cannot be used silently: the person must be asked again.
  if (state_ == ScreenPermit::Granted && !token_) state_ = ScreenPermit::NotAsked;
}

PortalCastSource::~PortalCastSource() = default;

ScreenPermit PortalCastSource::state() {
  std::lock_guard lock(mutex_);
  return state_;
}

void PortalCastSource::set_state(ScreenPermit permit) {
  state_ = permit;
  if (permit == ScreenPermit::NotAsked) {
    core::discard_file(dir_ / kStateName);
    return;
  }
  if (!core::create_private_directory(dir_) ||
      !core::write_file_atomically(dir_ / kStateName, std::string(text(permit)) + "\n")) {
    core::log("screen permission not saved ({})", text(permit));
  }
}

void PortalCastSource::take(const CastAnswer& answer, bool asked) {
  if (answer.response == 0) {
    if (answer.restore_token && usable_token(*answer.restore_token)) {
      token_ = *answer.restore_token;
      if (!core::create_private_directory(dir_) ||
          !core::write_file_atomically(dir_ / kTokenName, *token_)) {
        core::log("screen cast token not saved");
      }
    }
    set_state(token_ ? ScreenPermit::Granted : ScreenPermit::NotAsked);
    return;
  }
  if (answer.response == 1) {
    core::log("screen permission refused in the desktop's dialog");
    token_.reset();
    core::discard_file(dir_ / kTokenName);
    set_state(ScreenPermit::Refused);
    return;
  }
  core::log("the screen cast did not start (portal response {})", answer.response);
  // A failed question leaves it unanswered; a failed restore leaves the grant as it was.
  if (asked) {
    set_state(ScreenPermit::NotAsked);
  } else if (state_ == ScreenPermit::Waiting) {
    set_state(token_ ? ScreenPermit::Granted : ScreenPermit::NotAsked);
  }
}

void PortalCastSource::answered_late(const std::shared_ptr<Attempt>& attempt,
                                     const CastAnswer& answer) {
  std::string session;
  {
    std::lock_guard lock(mutex_);
    if (pending_ == attempt) pending_.reset();
    take(answer, attempt->asked);
    // A dialog that failed is not put up again by itself, lest it come back in a loop.
    if (attempt->asked && answer.response > 1) ask_failed_ = true;
    std::lock_guard attempt_lock(attempt->mutex);
    session = attempt->session;
  }
  // Nobody waits for this cast: it would only keep the sharing indicator up.
  if (answer.response == 0 && !session.empty()) portal_->close(session);
}

std::shared_ptr<PortalCastSource::Attempt> PortalCastSource::begin(
    const std::optional<std::string>& token, std::unique_lock<std::mutex>& held) {
  auto attempt = std::make_shared<Attempt>();
  attempt->asked = !token;
  attempt->late = attempt->asked;  // Asking never waits: the person answers when they will.
  pending_ = attempt;
  held.unlock();
  auto started = portal_->start(token, [attempt, source = weak_from_this()](CastAnswer answer) {
    std::unique_lock lock(attempt->mutex);
    if (!attempt->late) {
      attempt->answer = std::move(answer);
      attempt->came.notify_all();
      return;
    }
    lock.unlock();
    if (const auto alive = source.lock()) alive->answered_late(attempt, answer);
  });
  held.lock();
  if (!started) {
    core::log("screen cast: {}", started.error());
    if (pending_ == attempt) pending_.reset();
    return nullptr;
  }
  std::lock_guard lock(attempt->mutex);
  attempt->session = *started;
  return attempt;
}

void PortalCastSource::ask() {
  std::unique_lock lock(mutex_);
  if (state_ != ScreenPermit::NotAsked || pending_ || ask_failed_) return;
  set_state(ScreenPermit::Waiting);
  if (!begin(std::nullopt, lock)) {
    // The portal could not even be asked: not again until the person asks for it.
    ask_failed_ = true;
    if (state_ == ScreenPermit::Waiting) set_state(ScreenPermit::NotAsked);
  }
}

void PortalCastSource::ask_again() {
  {
    std::lock_guard lock(mutex_);
    // The dialog is up already, or nothing needs asking.
    if (pending_ || state_ == ScreenPermit::Granted) return;
    ask_failed_ = false;
    set_state(ScreenPermit::NotAsked);
  }
  ask();
}

core::Result<std::shared_ptr<CastSession>, std::string> PortalCastSource::open() {
  std::lock_guard one_at_a_time(opening_);
  std::unique_lock lock(mutex_);
  if (auto session = held_.lock()) return session;
  if (pending_) {
    return core::fail(
        std::string("the desktop is asking the person whether the screen may be shared"));
  }
  if (state_ != ScreenPermit::Granted || !token_) {
    return core::fail(
        fmt::format("the person has not let the screen be shared ({})", text(state_)));
  }
  const std::string token = *token_;
  const auto attempt = begin(token, lock);
  if (!attempt) return core::fail(std::string("the screen cast did not start"));
  lock.unlock();

  std::unique_lock waiting(attempt->mutex);
  if (!attempt->came.wait_for(waiting, start_wait_, [&] { return attempt->answer.has_value(); })) {
    // The desktop put up its dialog (the monitors changed, or the grant went): its answer is
    // taken when it comes, and until then nothing asks again.
    attempt->late = true;
    waiting.unlock();
    lock.lock();
    set_state(ScreenPermit::Waiting);
    return core::fail(
        std::string("the desktop asks the person again whether the screen may be shared"));
  }
  const CastAnswer answer = *attempt->answer;
  const std::string session = attempt->session;
  waiting.unlock();
  lock.lock();
  if (pending_ == attempt) pending_.reset();
  take(answer, false);
  lock.unlock();
  if (answer.response != 0) {
    portal_->close(session);
    return core::fail(
        fmt::format("the screen cast did not start (portal response {})", answer.response));
  }
  auto fd = portal_->open_remote(session);
  if (!fd) {
    portal_->close(session);
    return core::fail(std::move(fd).error());
  }
  auto opened = std::make_shared<PortalCastSession>(portal_, session, *fd, answer.streams);
  lock.lock();
  held_ = opened;
  return std::shared_ptr<CastSession>(std::move(opened));
}

}  // namespace vemlar::platform
