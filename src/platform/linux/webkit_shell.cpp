#include "platform/linux/webkit_shell.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <utility>

#include <fmt/core.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "core/files.h"
#include "core/identity.h"
#include "platform/linux/gdk_convert.h"
#include "platform/linux/glib_ptr.h"
#include "platform/linux/glib_signal.h"
#include "platform/linux/main_thread.h"
#include "platform/linux/web_page.h"
#include "platform/linux/window_state.h"

namespace vemlar::platform {
namespace {

// X11 counts pixels in 16 bits and ends a client that asks for more.
constexpr double kMaxExtent = 16'000;
constexpr auto kSaveDelay = std::chrono::seconds(1);
constexpr auto kRetireDelay = std::chrono::seconds(1);
// How long every window must stay hidden before their pages go, and with them WebKit's web
// process: a tray panel closed and opened again soon should not start one afresh.
constexpr auto kRestDelay = std::chrono::seconds(10);

// The libraries that only the windows use: WebKit's, and Mesa's software renderer that WebKit draws
// with.
bool only_for_windows(std::string_view library) {
  for (const std::string_view prefix : {"libwebkit2gtk-4.1.so", "libjavascriptcoregtk-4.1.so",
                                        "libLLVM-", "swrast_dri.so", "kms_swrast_dri.so"}) {
    if (library.starts_with(prefix)) return true;
  }
  return false;
}

// While no window has a page, this process's pages of those libraries lie idle, most of its
// memory: the kernel may take them back, and reads them again when a window shows. Pages that
// another process maps as well are left alone.
void give_back_window_libraries() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    const size_t path = line.find('/');
    if (path == std::string::npos) continue;
    const std::string_view file = std::string_view(line).substr(path);
    if (!only_for_windows(file.substr(file.rfind('/') + 1))) continue;
    unsigned long start = 0;
    unsigned long end = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx", &start, &end) != 2 || end <= start) continue;
    // Only a hint: a kernel that does not know it changes nothing.
    madvise(reinterpret_cast<void*>(start), end - start, MADV_PAGEOUT);
  }
}

int whole(double value, double low, double high) {
  return static_cast<int>(std::lround(std::clamp(value, low, high)));
}

Monitor describe(GdkMonitor* monitor) {
  GdkRectangle bounds;
  GdkRectangle work_area;
  gdk_monitor_get_geometry(monitor, &bounds);
  gdk_monitor_get_workarea(monitor, &work_area);
  const double scale = gdk_monitor_get_scale_factor(monitor);
  return {physical(bounds, scale), physical(work_area, scale), scale,
          gdk_monitor_is_primary(monitor) != FALSE};
}

// One top-level window. Main thread only.
class Frame {
 public:
  Frame(WindowSpec spec, std::shared_ptr<WebPage> page) : spec_(std::move(spec)) {
    gtk_window_set_title(window_, spec_.title.c_str());
    gtk_window_set_role(window_, spec_.label.c_str());
    gtk_window_set_decorated(window_, spec_.decorated);
    gtk_window_set_skip_taskbar_hint(window_, !spec_.in_task_bar);
    gtk_window_set_deletable(window_, spec_.closable);
    gtk_window_set_accept_focus(window_, spec_.takes_focus);
    // Only focus() takes the focus; showing a window must not interrupt the person's typing.
    gtk_window_set_focus_on_map(window_, FALSE);
    if (spec_.transparent) {
      gtk_widget_set_visual(widget(), gdk_screen_get_rgba_visual(gtk_window_get_screen(window_)));
      gtk_widget_set_app_paintable(widget(), TRUE);
    }
    attach(std::move(page));
    set_size(spec_.size);
    gtk_widget_realize(widget());
    limit_functions();
    if (spec_.centred) centre();
  }

  ~Frame() { gtk_widget_destroy(widget()); }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  GtkWidget* widget() const { return GTK_WIDGET(window_); }
  const WindowSpec& spec() const { return spec_; }
  // None while every window rests hidden.
  WebPage* page() const { return page_.get(); }

  void attach(std::shared_ptr<WebPage> page) {
    page_ = std::move(page);
    gtk_container_add(GTK_CONTAINER(window_), page_->widget());
    gtk_widget_show(page_->widget());
    gtk_widget_grab_focus(page_->widget());
  }

  // The window stays as it is, its size and place with it; a page attached later loads afresh.
  void detach() {
    if (!page_) return;
    page_->leave();
    gtk_container_remove(GTK_CONTAINER(window_), page_->widget());
    // Freed a little later, as a retired window's page is.
    main_thread::post_after(kRetireDelay, [gone = std::move(page_)] {});
  }
  bool visible() const { return gtk_widget_get_visible(widget()); }

  WindowGeometry geometry() const {
    GdkRectangle rect;
    gtk_window_get_position(window_, &rect.x, &rect.y);
    gtk_window_get_size(window_, &rect.width, &rect.height);
    const auto [position, size] = physical(rect, scale());
    WindowGeometry geometry = {position, size, scale()};
    if (GdkMonitor* const monitor = gdk_display_get_monitor_at_point(
            gdk_display_get_default(), rect.x + rect.width / 2, rect.y + rect.height / 2)) {
      geometry.monitor = describe(monitor);
    }
    return geometry;
  }

  void show() {
    if (!visible()) focused_since_shown_ = false;
    // The window manager forgets these whenever the window is hidden.
    gtk_window_set_keep_above(window_, always_on_top_);
    if (spec_.sticky) gtk_window_stick(window_);
    if (spec_.fills_monitor) fill_monitor();
    gtk_widget_show(widget());
  }

  bool minimised() const {
    return surface() != nullptr &&
           (gdk_window_get_state(surface()) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  }

  void unminimise() { gtk_window_deiconify(window_); }

  bool focused() const { return gtk_window_is_active(window_) != FALSE; }

  // Hiding a window takes its focus, and on a busy machine the news of that can come after the
  // window is shown again. Only a loss that follows a gain since the latest showing is the
  // person's.
  void gained_focus() { focused_since_shown_ = true; }
  [[nodiscard]] bool lost_focus() { return std::exchange(focused_since_shown_, false); }

  void set_always_on_top(bool on) {
    always_on_top_ = on;
    gtk_window_set_keep_above(window_, on);
  }

  void hide() {
    if (!visible()) return;
    const Point position = geometry().outer_position;
    focused_since_shown_ = false;
    gtk_widget_hide(widget());
    set_position(position);  // Or the window manager would choose a new place next time.
  }

  void focus() {
    if (!visible()) return;
    // Window managers refuse the focus to a request older than the person's last input.
    gtk_window_present_with_time(window_, GDK_IS_X11_WINDOW(surface())
                                              ? gdk_x11_get_server_time(surface())
                                              : GDK_CURRENT_TIME);
  }

  void set_size(Size size) {
    const Size least = spec_.min_size.value_or(Size{1, 1});
    const Size most = spec_.max_size.value_or(Size{kMaxExtent, kMaxExtent});
    const int width = whole(size.width, least.width, most.width);
    const int height = whole(size.height, least.height, most.height);
    // GTK's own "not resizable" would keep us from resizing the window too.
    GdkGeometry limits = {
        .min_width = width, .min_height = height, .max_width = width, .max_height = height};
    if (spec_.resizable) {
      limits = {.min_width = static_cast<int>(least.width),
                .min_height = static_cast<int>(least.height),
                .max_width = static_cast<int>(most.width),
                .max_height = static_cast<int>(most.height)};
    }
    gtk_window_set_geometry_hints(
        window_, nullptr, &limits,
        static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    gtk_window_resize(window_, width, height);
  }

  void set_position(Point position) {
    gtk_window_move(window_, whole(position.x / scale(), -kMaxExtent, kMaxExtent),
                    whole(position.y / scale(), -kMaxExtent, kMaxExtent));
  }

  void centre() {
    const WindowGeometry now = geometry();
    if (now.monitor) set_position(centred_in(now.monitor->work_area, now.inner_size));
  }

  void start_dragging() {
    GdkDevice* const pointer =
        gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    int x = 0;
    int y = 0;
    GdkModifierType buttons{};
    gdk_window_get_device_position(gdk_get_default_root_window(), pointer, &x, &y, &buttons);
    // After a quick click the window would stick to the pointer until the next one.
    if ((buttons & GDK_BUTTON1_MASK) == 0) return;
    gtk_window_begin_move_drag(window_, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
  }

 private:
  void fill_monitor() {
    GdkDisplay* const display = gdk_display_get_default();
    GdkRectangle rect;
    gtk_window_get_position(window_, &rect.x, &rect.y);
    gtk_window_get_size(window_, &rect.width, &rect.height);
    GdkMonitor* const here = gdk_display_get_monitor_at_point(display, rect.x + rect.width / 2,
                                                              rect.y + rect.height / 2);
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      if (gdk_display_get_monitor(display, i) == here) {
        gtk_window_fullscreen_on_monitor(window_, gtk_window_get_screen(window_), i);
        return;
      }
    }
  }

  void limit_functions() {
    // Named one by one: some window managers read GDK_FUNC_ALL as all, whatever follows it.
    int allowed = GDK_FUNC_RESIZE | GDK_FUNC_MOVE;
    if (spec_.maximizable) allowed |= GDK_FUNC_MAXIMIZE;
    if (spec_.minimisable) allowed |= GDK_FUNC_MINIMIZE;
    if (spec_.closable) allowed |= GDK_FUNC_CLOSE;
    gdk_window_set_functions(surface(), static_cast<GdkWMFunction>(allowed));
    if (spec_.maximizable && spec_.minimisable) return;
    on_signal(window_, "window-state-event", [this](GdkEventWindowState* event) {
      if (!spec_.maximizable && (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED)) {
        gtk_window_unmaximize(window_);
      }
      if (!spec_.minimisable && (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED)) {
        gtk_window_deiconify(window_);
      }
      return false;
    });
  }

  GdkWindow* surface() const { return gtk_widget_get_window(widget()); }
  double scale() const { return gtk_widget_get_scale_factor(widget()); }

  const WindowSpec spec_;
  bool always_on_top_ = spec_.always_on_top;
  bool focused_since_shown_ = false;
  std::shared_ptr<WebPage> page_;
  GtkWindow* const window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
};

class GtkWebKitShell final : public WebKitShell {
 public:
  GtkWebKitShell(GObjectPtr<GApplication> application, Options options)
      : application_(std::move(application)),
        site_(std::move(options.site)),
        data_dir_(options.data_dir),
        context_(make_web_context(site_, data_dir_)),
        state_file_(options.data_dir) {
    on_signal(application_.get(), "activate", [this] { events_.second_launch(); });
    // A compositor may start or stop while the agent runs.
    on_signal(gdk_screen_get_default(), "composited-changed", [this] {
      const bool composited = gdk_screen_is_composited(gdk_screen_get_default()) != FALSE;
      for (auto& [label, frame] : frames_) {
        if (WebPage* const page = frame.page()) page->set_see_through(composited);
      }
    });
  }

  Ending run(std::function<void()> setup) override {
    main_thread::post(std::move(setup));
    while (!ending_) g_main_context_iteration(nullptr, TRUE);
    state_file_.save();
    return *ending_;
  }

  void exit(int code) override { end({.exit_code = code}); }
  void restart() override { end({.restart = true}); }

  void set_events(ShellEvents events) override { events_ = std::move(events); }

  core::Result<void, std::string> create_window(const WindowSpec& spec) override {
    return main_thread::ask([&] { return open(spec); });
  }

  bool has_window(std::string_view label) override {
    return main_thread::ask([&] { return find(label) != nullptr; });
  }

  bool is_visible(std::string_view label) override {
    return main_thread::ask([&] { return find(label) != nullptr && find(label)->visible(); });
  }

  std::optional<WindowGeometry> geometry(std::string_view label) override {
    return main_thread::ask([&]() -> std::optional<WindowGeometry> {
      if (const Frame* const frame = find(label)) return frame->geometry();
      return std::nullopt;
    });
  }

  std::vector<Monitor> monitors() override {
    return main_thread::ask([] {
      GdkDisplay* const display = gdk_display_get_default();
      std::vector<Monitor> monitors;
      for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        monitors.push_back(describe(gdk_display_get_monitor(display, i)));
      }
      if (!monitors.empty() && gdk_display_get_primary_monitor(display) == nullptr) {
        monitors.front().primary = true;
      }
      return monitors;
    });
  }

  std::vector<std::string> windows_with_prefix(std::string_view prefix) override {
    return main_thread::ask([&] {
      std::vector<std::string> labels;
      for (const auto& [label, frame] : frames_) {
        if (label.starts_with(prefix)) labels.push_back(label);
      }
      return labels;
    });
  }

  bool is_minimised(std::string_view label) override {
    return main_thread::ask([&] { return find(label) != nullptr && find(label)->minimised(); });
  }

  bool is_focused(std::string_view label) override {
    return main_thread::ask([&] { return find(label) != nullptr && find(label)->focused(); });
  }

  void set_always_on_top(std::string_view label, bool on) override {
    with_frame(label, [on](Frame& frame) { frame.set_always_on_top(on); });
  }

  std::optional<Monitor> monitor_of(std::string_view label) override {
    const auto found = geometry(label);
    if (!found) return std::nullopt;
    return found->monitor;
  }

  core::Result<void, std::string> open_uri(std::string_view uri) override {
    return main_thread::ask([uri = std::string(uri)]() -> core::Result<void, std::string> {
      GErrorSlot error;
      if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out())) return {};
      return core::fail(error.message());
    });
  }

  void show(std::string_view label) override {
    with_frame(label, [this](Frame& frame) {
      wake();
      frame.show();
    });
  }
  void unminimise(std::string_view label) override { with_frame(label, &Frame::unminimise); }
  void hide(std::string_view label) override {
    with_frame(label, [this](Frame& frame) {
      frame.hide();
      rest_when_hidden();
    });
  }
  void focus(std::string_view label) override { with_frame(label, &Frame::focus); }
  void centre(std::string_view label) override { with_frame(label, &Frame::centre); }
  void start_dragging(std::string_view label) override {
    with_frame(label, &Frame::start_dragging);
  }

  void set_size(std::string_view label, Size size) override {
    with_frame(label, [size](Frame& frame) { frame.set_size(size); });
  }

  void set_position(std::string_view label, Point position) override {
    with_frame(label, [position](Frame& frame) { frame.set_position(position); });
  }

  void close(std::string_view label) override {
    with_frame(label, [this, label = std::string(label)](Frame&) {
      if (!events_.close_requested(label)) return;
      retire(label);
    });
  }

  void destroy(std::string_view label) override {
    main_thread::run([this, label = std::string(label)] { retire(label); });
  }

  void subscribe(std::string_view label, std::string_view event) override {
    with_frame(label, [event = std::string(event)](Frame& frame) {
      if (WebPage* const page = frame.page()) page->subscribe(event);
    });
  }

  void emit(std::string_view event, const json::Value& payload) override {
    main_thread::run([this, event = std::string(event), payload] {
      for (const auto& [label, frame] : frames_) {
        if (WebPage* const page = frame.page()) page->deliver(event, payload);
      }
    });
  }

 private:
  void end(Ending ending) {
    main_thread::run([this, ending] {
      if (!ending_) ending_ = ending;
    });
  }

  Frame* find(std::string_view label) {
    const auto found = frames_.find(label);
    return found == frames_.end() ? nullptr : &found->second;
  }

  void with_frame(std::string_view label, std::function<void(Frame&)> use) {
    main_thread::run([this, label = std::string(label), use = std::move(use)] {
      if (Frame* const frame = find(label)) use(*frame);
    });
  }

  // Takes the window off the screen at once, and its label with it, but frees it a little later:
  // the request may come from one of the window's own signals, which must return first, and its
  // page gets the time to leave before its view goes.
  void retire(const std::string& label) {
    auto retired = frames_.extract(label);
    if (retired.empty()) return;
    retired.mapped().hide();
    if (WebPage* const page = retired.mapped().page()) page->leave();
    main_thread::post_after(kRetireDelay, [gone = std::move(retired)] {});
    rest_when_hidden();
  }

  // While no window shows, their pages are not worth WebKit's web process and its memory. Each
  // window keeps its size and place, and loads its page again when it is next shown.
  void rest_when_hidden() {
    if (std::ranges::any_of(frames_, [](const auto& each) { return each.second.visible(); })) {
      return;
    }
    main_thread::post_after(kRestDelay, [this, round = ++rest_round_] {
      if (round != rest_round_ || resting_) return;
      if (std::ranges::any_of(frames_, [](const auto& each) { return each.second.visible(); })) {
        return;
      }
      resting_ = true;
      for (auto& [label, frame] : frames_) frame.detach();
      // The profile goes with the last page, and WebKit's network process with it.
      context_.reset();
      // Once the pages have been freed.
      main_thread::post_after(2 * kRetireDelay, [this, round] {
        if (round == rest_round_ && resting_) give_back_window_libraries();
      });
    });
  }

  // Every window gets its page back, so that each can be shown, spoken to and driven as before.
  // False when they had them.
  bool wake() {
    ++rest_round_;
    if (!std::exchange(resting_, false)) return false;
    context_ = make_web_context(site_, data_dir_);
    const WebPage* sibling = nullptr;
    for (auto& [label, frame] : frames_) {
      frame.attach(page_for(frame.spec(), sibling, /*holds_early_events=*/true));
      sibling = frame.page();
    }
    return true;
  }

  std::shared_ptr<WebPage> page_for(const WindowSpec& spec, const WebPage* sibling,
                                    bool holds_early_events = false) {
    return WebPage::open(
        context_.get(), sibling, spec,
        [this](PageCall call) { events_.page_call(std::move(call)); }, holds_early_events);
  }

  core::Result<void, std::string> open(WindowSpec spec) {
    const std::string& label = spec.label;
    if (find(label) != nullptr) return core::fail(fmt::format("a window {} exists", label));
    const bool woke = wake();
    if (const auto last = state_file_.find(label); last && spec.remembered) {
      spec.size = {static_cast<double>(last->width), static_cast<double>(last->height)};
      spec.decorated = last->decorated;
    }

    auto page = page_for(spec, frames_.empty() ? nullptr : frames_.begin()->second.page(), woke);
    Frame& frame = frames_.try_emplace(label, spec, std::move(page)).first->second;
    on_signal(frame.widget(), "delete-event", [this, label](GdkEvent*) {
      close(label);
      return true;
    });
    on_signal(frame.widget(), "focus-in-event", [&frame](GdkEvent*) {
      frame.gained_focus();
      return false;
    });
    on_signal(frame.widget(), "focus-out-event", [this, label, &frame](GdkEvent*) {
      if (frame.lost_focus()) events_.focus_lost(label);
      return false;
    });
    if (spec.remembered) remember_size(frame, spec);

    if (spec.visible) frame.show();
    if (spec.focused) frame.focus();
    return {};
  }

  // Saved soon after each change, since the agent rarely gets to end of its own will.
  void remember_size(const Frame& frame, const WindowSpec& spec) {
    on_signal(frame.widget(), "configure-event", [this, spec](GdkEvent* event) {
      state_file_.remember({spec.label, static_cast<uint16_t>(event->configure.width),
                            static_cast<uint16_t>(event->configure.height), spec.decorated});
      if (!std::exchange(save_due_, true)) {
        main_thread::post_after(kSaveDelay, [this] {
          save_due_ = false;
          state_file_.save();
        });
      }
      return false;
    });
  }

  const GObjectPtr<GApplication> application_;
  const WebSite site_;
  const std::optional<std::filesystem::path> data_dir_;
  GObjectPtr<WebKitWebContext> context_;
  WindowStateFile state_file_;
  bool save_due_ = false;
  ShellEvents events_;
  std::map<std::string, Frame, std::less<>> frames_;
  // Every window hidden long enough: no window has its page.
  bool resting_ = false;
  uint64_t rest_round_ = 0;
  std::optional<Ending> ending_;
};

}  // namespace

core::Result<std::unique_ptr<WebKitShell>, std::string> WebKitShell::create(Options options) {
  const std::string id(core::kAppId);
  g_set_prgname(id.c_str());
  // How the desktop names the program in its bars and notifications.
  const std::string name(core::kProductName);
  g_set_application_name(name.c_str());
  GObjectPtr<GApplication> application(g_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS));
  // Without a bus to register on, the lock file alone keeps a second copy out.
  if (g_application_register(application.get(), nullptr, nullptr) &&
      g_application_get_is_remote(application.get())) {
    g_application_activate(application.get());
    g_dbus_connection_flush_sync(g_application_get_dbus_connection(application.get()), nullptr,
                                 nullptr);
    return nullptr;
  }

  // Wayland lets a window neither choose its place nor stay on top; its X11 server does.
  // GDK_BACKEND would win over the allowed backends, so it goes before GTK reads it.
  g_unsetenv("GDK_BACKEND");
  gdk_set_allowed_backends("x11,*");
  // As an option, because GTK would otherwise replace it with the capitalised id before it opens
  // the display. Every window has this X class, which the desktop entry's StartupWMClass matches.
  std::string class_option = "--class=" + name;
  std::string program = id;
  std::array<char*, 3> arguments = {program.data(), class_option.data(), nullptr};
  int count = 2;
  char** argv = arguments.data();
  if (!gtk_init_check(&count, &argv)) return core::fail("cannot open the display");
  if (const auto icon = decode_picture(options.window_icon_png)) {
    gtk_window_set_default_icon(icon->get());
  }
  if (options.data_dir && !core::create_private_directory(*options.data_dir)) {
    options.data_dir.reset();
  }
  return std::make_unique<GtkWebKitShell>(std::move(application), std::move(options));
}

}  // namespace vemlar::platform
