#include "platform/linux/x11_screen_streams.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <libyuv/scale_argb.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "core/thread.h"

namespace vemlar::platform {

void blend_cursor(uint8_t* picture, uint32_t width, uint32_t height, size_t bytes_per_row,
                  const uint32_t* cursor, uint32_t cursor_width, uint32_t cursor_height, int64_t x,
                  int64_t y, double scale_x, double scale_y) {
  if (cursor_width == 0 || cursor_height == 0 || !(scale_x > 0) || !(scale_y > 0)) return;
  // The cursor's rectangle in the picture, and for each of its pixels the cursor pixel it shows.
  const auto first_x = static_cast<int64_t>(std::floor(static_cast<double>(x) * scale_x));
  const auto first_y = static_cast<int64_t>(std::floor(static_cast<double>(y) * scale_y));
  const auto end_x = static_cast<int64_t>(std::ceil(static_cast<double>(x + cursor_width) * scale_x));
  const auto end_y =
      static_cast<int64_t>(std::ceil(static_cast<double>(y + cursor_height) * scale_y));
  for (int64_t py = std::max<int64_t>(first_y, 0); py < std::min<int64_t>(end_y, height); ++py) {
    const auto cy = static_cast<int64_t>((static_cast<double>(py) + 0.5) / scale_y) - y;
    if (cy < 0 || cy >= static_cast<int64_t>(cursor_height)) continue;
    for (int64_t px = std::max<int64_t>(first_x, 0); px < std::min<int64_t>(end_x, width); ++px) {
      const auto cx = static_cast<int64_t>((static_cast<double>(px) + 0.5) / scale_x) - x;
      if (cx < 0 || cx >= static_cast<int64_t>(cursor_width)) continue;
      const uint32_t argb = cursor[static_cast<size_t>(cy) * cursor_width + static_cast<size_t>(cx)];
      const uint32_t alpha = argb >> 24;
      if (alpha == 0) continue;
      uint8_t* p = picture + static_cast<size_t>(py) * bytes_per_row + static_cast<size_t>(px) * 4;
      const uint32_t keep = 255 - alpha;
      for (int c = 0; c < 3; ++c) {
        const uint32_t source = (argb >> (8 * c)) & 0xFF;  // blue, green, red
        p[c] = static_cast<uint8_t>(std::min<uint32_t>(255, source + (p[c] * keep + 127) / 255));
      }
    }
  }
}

void scale_opaque(const uint8_t* picture, size_t bytes_per_row, uint32_t width, uint32_t height,
                  StreamFrame& out) {
  // A band of rows at a time, each made opaque while it is still in the cache: one pass over the
  // picture instead of two.
  constexpr uint32_t kBand = 16;
  for (uint32_t top = 0; top < out.height; top += kBand) {
    const uint32_t rows = std::min(kBand, out.height - top);
    libyuv::ARGBScaleClip(picture, static_cast<int>(bytes_per_row), static_cast<int>(width),
                          static_cast<int>(height), out.pixels.data(),
                          static_cast<int>(out.bytes_per_row), static_cast<int>(out.width),
                          static_cast<int>(out.height), 0, static_cast<int>(top),
                          static_cast<int>(out.width), static_cast<int>(rows),
                          libyuv::kFilterBilinear);
    for (uint32_t y = top; y < top + rows; ++y) {
      uint8_t* row = out.pixels.data() + size_t{y} * out.bytes_per_row;
      for (size_t i = 0; i < size_t{out.width} * 4; i += 4) {
        uint32_t word;  // one whole pixel at a time, which the compiler vectorises
        std::memcpy(&word, row + i, 4);
        word |= 0xFF000000u;
        std::memcpy(row + i, &word, 4);
      }
    }
  }
}

FrameHandoff::FrameHandoff(FrameCallback callback) : callback_(std::move(callback)) {
  auto started = core::start_thread("vemlar-live-enc", [this] { run(); });
  // Without a thread of its own the stream still works, one stage after the other.
  if (started) thread_ = std::move(*started);
}

FrameHandoff::~FrameHandoff() { stop(); }

void FrameHandoff::offer(FramePtr frame) {
  if (!thread_.joinable()) {
    if (!stopped()) callback_(std::move(frame));
    return;
  }
  FramePtr replaced;
  {
    std::lock_guard lock(mutex_);
    if (stop_) return;
    replaced = std::exchange(waiting_, std::move(frame));
    if (replaced) ++replaced_;
  }
  wake_.notify_one();
  // `replaced` goes back to its pool here, outside the lock.
}

void FrameHandoff::stop() {
  FramePtr dropped;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    dropped = std::move(waiting_);
  }
  wake_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool FrameHandoff::stopped() const {
  std::lock_guard lock(mutex_);
  return stop_;
}

uint64_t FrameHandoff::replaced() const {
  std::lock_guard lock(mutex_);
  return replaced_;
}

void FrameHandoff::run() {
  for (;;) {
    FramePtr frame;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stop_ || waiting_ != nullptr; });
      if (stop_) return;
      frame = std::move(waiting_);
    }
    callback_(std::move(frame));
  }
}

namespace {

using Clock = std::chrono::steady_clock;

template <typename T>
std::unique_ptr<T, decltype(&std::free)> own(T* reply) {
  return {reply, &std::free};
}

class SharedSegment {
 public:
  explicit SharedSegment(size_t size) : id_(shmget(IPC_PRIVATE, size, IPC_CREAT | 0600)) {
    if (id_ < 0) return;
    void* at = shmat(id_, nullptr, SHM_RDONLY);
    address_ = at == reinterpret_cast<void*>(-1) ? nullptr : static_cast<uint8_t*>(at);
  }
  ~SharedSegment() {
    if (address_ != nullptr) shmdt(address_);
    if (id_ >= 0) shmctl(id_, IPC_RMID, nullptr);
  }
  SharedSegment(const SharedSegment&) = delete;
  SharedSegment& operator=(const SharedSegment&) = delete;
  int id() const { return id_; }
  const uint8_t* data() const { return address_; }

 private:
  int id_ = -1;
  uint8_t* address_ = nullptr;
};

class X11Stream final : public ScreenStream {
 public:
  X11Stream(Rect bounds, uint32_t width, uint32_t height, uint32_t fps, FrameCallback callback)
      : bounds_(bounds),
        width_(width),
        height_(height),
        interval_(std::chrono::microseconds(1'000'000 / std::max<uint32_t>(fps, 1))),
        handoff_(std::move(callback)),
        stop_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  ~X11Stream() override {
    stop_.store(true);
    if (stop_fd_ >= 0) {
      const uint64_t one = 1;
      (void)!write(stop_fd_, &one, sizeof one);
    }
    if (thread_.joinable()) thread_.join();
    // The grab has stopped; the callback in progress, if any, ends before the stream is gone.
    handoff_.stop();
    if (stop_fd_ >= 0) close(stop_fd_);
  }

  Rect bounds() const override { return bounds_; }

  // Gives the start's error, or nothing once the first frame is taken.
  std::optional<std::string> run() {
    if (stop_fd_ < 0) return std::string("start: no event descriptor");
    std::promise<std::optional<std::string>> started;
    auto answer = started.get_future();
    thread_ = std::thread([this, started = std::move(started)]() mutable { body(started); });
    if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      return std::string("start: timed out");
    }
    return answer.get();
  }

 private:
  void body(std::promise<std::optional<std::string>>& started) {
    pthread_setname_np(pthread_self(), "vemlar-live-cap");
    bool answered = false;
    auto fail = [&](std::string reason) {
      if (!answered) started.set_value("start: " + reason);
      answered = true;
    };

    int screen_number = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(c) != 0) {
      xcb_disconnect(c);
      return fail("no X display");
    }
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(c,
                                                                                  &xcb_disconnect);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) return fail("no X screen");
    const xcb_window_t root = screens.data->root;

    const auto* shm = xcb_get_extension_data(c, &xcb_shm_id);
    if (shm == nullptr || shm->present == 0) return fail("no shared memory");
    const auto* damage = xcb_get_extension_data(c, &xcb_damage_id);
    if (damage == nullptr || damage->present == 0) return fail("no XDamage");
    const auto* fixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (fixes == nullptr || fixes->present == 0) return fail("no XFixes");
    // Each extension serves a client only after it has said which version it speaks.
    own(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    own(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));

    const auto mx = static_cast<int16_t>(bounds_.position.x);
    const auto my = static_cast<int16_t>(bounds_.position.y);
    const auto mw = static_cast<uint16_t>(bounds_.size.width);
    const auto mh = static_cast<uint16_t>(bounds_.size.height);
    const size_t grab_stride = size_t{mw} * 4;
    SharedSegment segment(grab_stride * mh);
    if (segment.data() == nullptr) return fail("shared memory refused");
    const xcb_shm_seg_t seg = xcb_generate_id(c);
    if (auto error = own(xcb_request_check(
            c, xcb_shm_attach_checked(c, seg, static_cast<uint32_t>(segment.id()), 0))))
      return fail("XShm attach failed");

    const xcb_damage_damage_t watch = xcb_generate_id(c);
    if (auto error = own(xcb_request_check(
            c, xcb_damage_create_checked(c, watch, root, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY))))
      return fail("XDamage refused");
    xcb_xfixes_select_cursor_input(c, root, XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
    xcb_flush(c);

    // One being grabbed, one waiting for the callback, one in it, and what the callback keeps
    // (the last frame sent and one not yet sent).
    std::array<FramePtr, 5> pool;
    for (auto& frame : pool) {
      frame = std::make_shared<StreamFrame>();
      frame->width = width_;
      frame->height = height_;
      frame->bytes_per_row = size_t{width_} * 4;
      frame->pixels.resize(frame->bytes_per_row * height_);
    }

    const uint8_t damage_event = damage->first_event + XCB_DAMAGE_NOTIFY;
    const uint8_t cursor_event = fixes->first_event + XCB_XFIXES_CURSOR_NOTIFY;
    bool dirty = true;
    int16_t pointer_x = INT16_MIN;
    int16_t pointer_y = INT16_MIN;
    // The pointer has no change events to wait for: it is looked at once a frame interval. A
    // change of the picture is grabbed as soon as XDamage reports it, at most once an interval.
    auto next_pointer = Clock::now();
    auto next_grab = Clock::now();
    std::array<pollfd, 2> fds{pollfd{xcb_get_file_descriptor(c), POLLIN, 0},
                              pollfd{stop_fd_, POLLIN, 0}};

    while (!stop_.load()) {
      if (xcb_connection_has_error(c) != 0) break;
      while (auto event = own(xcb_poll_for_event(c))) {
        const uint8_t type = event->response_type & 0x7f;
        if (type == damage_event) {
          const auto* d = reinterpret_cast<xcb_damage_notify_event_t*>(event.get());
          const auto& a = d->area;
          if (a.x < mx + mw && a.x + a.width > mx && a.y < my + mh && a.y + a.height > my)
            dirty = true;
        } else if (type == cursor_event) {
          dirty = true;
        }
      }
      auto now = Clock::now();
      if (now >= next_pointer) {
        next_pointer = std::max(next_pointer + interval_, now);
        if (auto pointer = own(xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr))) {
          if (pointer->root_x != pointer_x || pointer->root_y != pointer_y) {
            const auto inside = [&](int16_t x, int16_t y) {
              return x >= mx - 64 && x < mx + mw && y >= my - 64 && y < my + mh;
            };
            if (inside(pointer->root_x, pointer->root_y) || inside(pointer_x, pointer_y))
              dirty = true;
            pointer_x = pointer->root_x;
            pointer_y = pointer->root_y;
          }
        }
        continue;  // the reply may have brought events with it
      }

      FramePtr* free_frame = nullptr;
      if (dirty && now >= next_grab) {
        for (auto& frame : pool)
          if (frame.use_count() == 1) free_frame = &frame;
        // Every buffer still held: try again a little later.
        if (free_frame == nullptr) next_grab = now + interval_ / 4;
      }
      if (free_frame != nullptr) {
        next_grab = now + interval_;
        const int64_t grabbed_at =
            std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
        // What changes from here on is seen on the next pass.
        xcb_damage_subtract(c, watch, XCB_NONE, XCB_NONE);
        auto image = own(xcb_shm_get_image_reply(
            c, xcb_shm_get_image(c, root, mx, my, mw, mh, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, seg, 0),
            nullptr));
        if (!image || image->depth < 24) continue;
        StreamFrame& out = **free_frame;
        out.grabbed_at_ns = grabbed_at;
        // Scaled straight out of the shared segment: X writes it only while we wait for a reply.
        scale_opaque(segment.data(), grab_stride, mw, mh, out);
        if (auto cursor = own(
                xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr))) {
          blend_cursor(out.pixels.data(), width_, height_, out.bytes_per_row,
                       xcb_xfixes_get_cursor_image_cursor_image(cursor.get()), cursor->width,
                       cursor->height, int64_t{cursor->x} - cursor->xhot - mx,
                       int64_t{cursor->y} - cursor->yhot - my, static_cast<double>(width_) / mw,
                       static_cast<double>(height_) / mh);
        }
        dirty = false;
        if (!answered) {
          started.set_value(std::nullopt);
          answered = true;
        }
        // The callback runs on the handoff's thread, so that the next grab need not wait for it.
        handoff_.offer(*free_frame);
        continue;
      }

      auto until = next_pointer;
      if (dirty) until = std::min(until, next_grab);
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
      if (xcb_flush(c) <= 0) break;
      (void)poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(wait.count(), 0)));
    }
    xcb_damage_destroy(c, watch);
    xcb_shm_detach(c, seg);
    xcb_flush(c);
    if (!answered) started.set_value(std::string("start: stopped"));
  }

  const Rect bounds_;
  const uint32_t width_;
  const uint32_t height_;
  const std::chrono::microseconds interval_;
  FrameHandoff handoff_;
  const int stop_fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

std::vector<Rect> X11ScreenStreams::displays() { return list_.displays(); }

core::Result<std::unique_ptr<ScreenStream>, std::string> X11ScreenStreams::start(
    uint32_t display, uint32_t width, uint32_t height, uint32_t fps, FrameCallback callback) {
  const std::vector<Rect> listed = displays();
  if (display >= listed.size() || width == 0 || height == 0)
    return core::fail(std::string("display not found"));
  auto stream =
      std::make_unique<X11Stream>(listed[display], width, height, fps, std::move(callback));
  if (auto error = stream->run()) return core::fail(*error);
  return std::unique_ptr<ScreenStream>(std::move(stream));
}

}  // namespace vemlar::platform
