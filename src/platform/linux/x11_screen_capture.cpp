#include "platform/linux/x11_screen_capture.h"

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/core.h>

namespace vemlar::platform {
namespace {

using Clock = std::chrono::steady_clock;

// A screenshot that takes longer than this is treated as none.
constexpr auto kPatience = std::chrono::seconds(10);

// A shared-memory segment that is gone from the system once both sides let go of it.
class Segment {
 public:
  explicit Segment(size_t size) : id_(shmget(IPC_PRIVATE, size, IPC_CREAT | 0600)), size_(size) {
    if (id_ < 0) return;
    void* const at = shmat(id_, nullptr, SHM_RDONLY);
    if (at != reinterpret_cast<void*>(-1)) address_ = static_cast<const uint8_t*>(at);
  }
  ~Segment() {
    if (address_ != nullptr) shmdt(address_);
    if (id_ >= 0) shmctl(id_, IPC_RMID, nullptr);
  }
  Segment(const Segment&) = delete;
  Segment& operator=(const Segment&) = delete;

  [[nodiscard]] int id() const { return id_; }
  [[nodiscard]] const uint8_t* address() const { return address_; }
  [[nodiscard]] size_t size() const { return size_; }

 private:
  int id_;
  size_t size_;
  const uint8_t* address_ = nullptr;
};

struct Connection {
  xcb_connection_t* xcb = nullptr;
  xcb_screen_t* screen = nullptr;
  bool shm = false;
  // Kept from one picture to the next: a fresh segment costs a page fault per page on both sides.
  std::unique_ptr<Segment> segment;
  xcb_shm_seg_t segment_id = 0;
  // Bytes of an earlier picture, given back: the next picture is copied into them.
  std::vector<uint8_t> spare;

  ~Connection() {
    if (xcb != nullptr) xcb_disconnect(xcb);
  }
};

// One connection for every thread, taken in turn: pictures are taken one at a time anyway, and
// each connection would keep a segment the size of a screen.
std::mutex& connection_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Made on first use and after it broke; under the mutex.
Connection* connection() {
  static std::unique_ptr<Connection> kept;
  if (kept && xcb_connection_has_error(kept->xcb) == 0) return kept.get();
  kept.reset();
  const char* const display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return nullptr;
  auto made = std::make_unique<Connection>();
  int screen_number = 0;
  made->xcb = xcb_connect(display, &screen_number);
  if (xcb_connection_has_error(made->xcb) != 0) return nullptr;
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(made->xcb));
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) return nullptr;
  made->screen = screens.data;
  const auto* shm = xcb_get_extension_data(made->xcb, &xcb_shm_id);
  made->shm = shm != nullptr && shm->present != 0;
  kept = std::move(made);
  return kept.get();
}

// Waits for one reply at most until `deadline`; false when none came (the connection is then
// dropped, since a late reply would confuse the next request).
bool await_reply(Connection& c, unsigned sequence, void** reply, xcb_generic_error_t** error,
                 Clock::time_point deadline) {
  xcb_flush(c.xcb);
  while (true) {
    if (xcb_poll_for_reply(c.xcb, sequence, reply, error) != 0) return true;
    if (xcb_connection_has_error(c.xcb) != 0) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd watch{xcb_get_file_descriptor(c.xcb), POLLIN, 0};
    ::poll(&watch, 1, static_cast<int>(std::min<long long>(left, 1000)));
  }
  // Break the connection on purpose so the next call makes a fresh one.
  ::shutdown(xcb_get_file_descriptor(c.xcb), SHUT_RDWR);
  return false;
}

template <typename Reply>
struct Answer {
  std::unique_ptr<Reply, decltype(&std::free)> reply{nullptr, &std::free};
  std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error{nullptr, &std::free};
  bool timed_out = false;
};

template <typename Reply>
Answer<Reply> await(Connection& c, unsigned sequence, Clock::time_point deadline) {
  Answer<Reply> answer;
  void* reply = nullptr;
  xcb_generic_error_t* error = nullptr;
  answer.timed_out = !await_reply(c, sequence, &reply, &error, deadline);
  answer.reply.reset(static_cast<Reply*>(reply));
  answer.error.reset(error);
  return answer;
}

struct Format {
  uint32_t bits_per_pixel = 0;
  uint32_t scanline_pad = 32;
  uint32_t bits_per_component = 0;
  bool blue_green_red = false;
};

Format format_of(const Connection& c, uint8_t depth) {
  Format format;
  const xcb_setup_t* setup = xcb_get_setup(c.xcb);
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
    if (it.data->depth == depth) {
      format.bits_per_pixel = it.data->bits_per_pixel;
      format.scanline_pad = it.data->scanline_pad;
    }
  }
  for (auto depths = xcb_screen_allowed_depths_iterator(c.screen); depths.rem > 0;
       xcb_depth_next(&depths)) {
    for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0;
         xcb_visualtype_next(&visuals)) {
      if (visuals.data->visual_id != c.screen->root_visual) continue;
      format.bits_per_component = visuals.data->bits_per_rgb_value;
      format.blue_green_red =
          visuals.data->red_mask == 0xff0000 && visuals.data->green_mask == 0xff00 &&
          visuals.data->blue_mask == 0xff && setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    }
  }
  return format;
}

ScreenImage image_of(const Format& format, uint32_t width, uint32_t height) {
  ScreenImage image;
  image.width = width;
  image.height = height;
  image.bits_per_pixel = format.bits_per_pixel;
  image.bits_per_component = format.bits_per_component;
  image.blue_green_red = format.blue_green_red;
  const uint64_t pad = std::max<uint32_t>(format.scanline_pad, 8);
  image.bytes_per_row =
      static_cast<uint32_t>((uint64_t{width} * format.bits_per_pixel + pad - 1) / pad * pad / 8);
  return image;
}

enum class Outcome { Taken, Unavailable, TimedOut };

Outcome grab_shared(Connection& c, const Rect& area, ScreenImage& image,
                    Clock::time_point deadline) {
  const size_t size = static_cast<size_t>(image.bytes_per_row) * image.height;
  if (!c.segment || c.segment->size() < size) {
    if (c.segment) xcb_shm_detach(c.xcb, c.segment_id);
    c.segment.reset();
    auto segment = std::make_unique<Segment>(size);
    if (segment->address() == nullptr) return Outcome::Unavailable;
    c.segment_id = xcb_generate_id(c.xcb);
    const auto attached =
        xcb_shm_attach_checked(c.xcb, c.segment_id, static_cast<uint32_t>(segment->id()), 0);
    const auto answer = await<xcb_get_input_focus_reply_t>(
        c, xcb_get_input_focus(c.xcb).sequence, deadline);  // A round trip: the attach is done.
    if (answer.timed_out) return Outcome::TimedOut;
    xcb_generic_error_t* const refused = xcb_request_check(c.xcb, attached);
    if (refused != nullptr) {
      std::free(refused);
      return Outcome::Unavailable;
    }
    c.segment = std::move(segment);
  }
  const auto cookie = xcb_shm_get_image(
      c.xcb, c.screen->root, static_cast<int16_t>(area.position.x),
      static_cast<int16_t>(area.position.y), static_cast<uint16_t>(image.width),
      static_cast<uint16_t>(image.height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, c.segment_id, 0);
  auto answer = await<xcb_shm_get_image_reply_t>(c, cookie.sequence, deadline);
  if (answer.timed_out) return Outcome::TimedOut;
  if (!answer.reply || answer.reply->size < size) return Outcome::Unavailable;
  const uint8_t* const shared = c.segment->address();
  image.data = std::exchange(c.spare, {});
  image.data.assign(shared, shared + size);
  return Outcome::Taken;
}

Outcome grab_copied(Connection& c, const Rect& area, ScreenImage& image,
                    Clock::time_point deadline) {
  const auto cookie =
      xcb_get_image(c.xcb, XCB_IMAGE_FORMAT_Z_PIXMAP, c.screen->root,
                    static_cast<int16_t>(area.position.x), static_cast<int16_t>(area.position.y),
                    static_cast<uint16_t>(image.width), static_cast<uint16_t>(image.height), ~0u);
  auto answer = await<xcb_get_image_reply_t>(c, cookie.sequence, deadline);
  if (answer.timed_out) return Outcome::TimedOut;
  if (!answer.reply) return Outcome::Unavailable;
  const uint8_t* data = xcb_get_image_data(answer.reply.get());
  image.data = std::exchange(c.spare, {});
  image.data.assign(data, data + xcb_get_image_data_length(answer.reply.get()));
  return Outcome::Taken;
}

bool holds(const RandrMonitor& outer, const RandrMonitor& inner) {
  return outer.x <= inner.x && outer.y <= inner.y &&
         int64_t{outer.x} + outer.width >= int64_t{inner.x} + inner.width &&
         int64_t{outer.y} + outer.height >= int64_t{inner.y} + inner.height;
}

bool same_place(const RandrMonitor& a, const RandrMonitor& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

}  // namespace

std::vector<RandrMonitor> choose_monitors(std::vector<RandrMonitor> listed) {
  std::erase_if(listed, [](const RandrMonitor& m) { return m.width == 0 || m.height == 0; });
  std::stable_partition(listed.begin(), listed.end(),
                        [](const RandrMonitor& m) { return m.primary; });
  std::vector<RandrMonitor> places;
  for (const auto& monitor : listed) {
    if (std::none_of(places.begin(), places.end(),
                     [&](const RandrMonitor& kept) { return same_place(kept, monitor); })) {
      places.push_back(monitor);
    }
  }
  std::vector<RandrMonitor> chosen;
  for (const auto& monitor : places) {
    const bool holds_another =
        std::any_of(places.begin(), places.end(), [&](const RandrMonitor& other) {
          return !same_place(other, monitor) && holds(monitor, other);
        });
    if (!holds_another && chosen.size() < 16) chosen.push_back(monitor);
  }
  return chosen;
}

std::vector<Rect> X11ScreenCapture::displays() {
  const std::lock_guard lock(connection_mutex());
  Connection* const c = connection();
  if (c == nullptr) return {};
  const auto deadline = Clock::now() + kPatience;
  std::vector<RandrMonitor> listed;
  const auto* randr = xcb_get_extension_data(c->xcb, &xcb_randr_id);
  if (randr != nullptr && randr->present != 0) {
    const auto version = await<xcb_randr_query_version_reply_t>(
        *c, xcb_randr_query_version(c->xcb, 1, 5).sequence, deadline);
    if (version.reply && (version.reply->major_version > 1 || version.reply->minor_version >= 5)) {
      const auto monitors = await<xcb_randr_get_monitors_reply_t>(
          *c, xcb_randr_get_monitors(c->xcb, c->screen->root, 1).sequence, deadline);
      if (monitors.reply) {
        for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.reply.get()); it.rem > 0;
             xcb_randr_monitor_info_next(&it)) {
          listed.push_back(
              {it.data->x, it.data->y, it.data->width, it.data->height, it.data->primary != 0});
        }
      }
    }
  }
  auto chosen = choose_monitors(std::move(listed));
  if (chosen.empty()) {
    chosen.push_back({0, 0, c->screen->width_in_pixels, c->screen->height_in_pixels, true});
  }
  std::vector<Rect> out;
  for (const auto& m : chosen) {
    out.push_back({{static_cast<double>(m.x), static_cast<double>(m.y)},
                   {static_cast<double>(m.width), static_cast<double>(m.height)}});
  }
  return out;
}

core::Result<ScreenImage, std::string> X11ScreenCapture::grab(const Rect& display) {
  const std::lock_guard lock(connection_mutex());
  Connection* const c = connection();
  if (c == nullptr) return core::fail(std::string("no X display"));
  // Only what lies on the root window can be read.
  const double left = std::max(display.position.x, 0.0);
  const double top = std::max(display.position.y, 0.0);
  const double right = std::min(display.position.x + display.size.width,
                                static_cast<double>(c->screen->width_in_pixels));
  const double bottom = std::min(display.position.y + display.size.height,
                                 static_cast<double>(c->screen->height_in_pixels));
  if (!(left < right) || !(top < bottom)) {
    return core::fail(fmt::format("display {}x{} at {},{} is off the screen", display.size.width,
                                  display.size.height, display.position.x, display.position.y));
  }
  const Rect area{{left, top}, {right - left, bottom - top}};
  ScreenImage image =
      image_of(format_of(*c, c->screen->root_depth), static_cast<uint32_t>(area.size.width),
               static_cast<uint32_t>(area.size.height));
  if (image.bits_per_pixel != 32) return image;  // The caller names the format.

  const auto deadline = Clock::now() + kPatience;
  Outcome outcome = Outcome::Unavailable;
  if (c->shm) {
    outcome = grab_shared(*c, area, image, deadline);
    // A server that cannot reach our memory (over a network, say) is asked for copies.
    if (outcome == Outcome::Unavailable) c->shm = false;
  }
  if (outcome == Outcome::Unavailable) outcome = grab_copied(*c, area, image, deadline);
  if (outcome == Outcome::TimedOut) return core::fail(std::string("screenshot timed out"));
  if (outcome == Outcome::Unavailable)
    return core::fail(std::string("screenshot returned no image"));
  return image;
}

void X11ScreenCapture::recycle(std::vector<uint8_t> bytes) {
  const std::lock_guard lock(connection_mutex());
  Connection* const c = connection();
  if (c != nullptr && bytes.capacity() > c->spare.capacity()) c->spare = std::move(bytes);
}

}  // namespace vemlar::platform
