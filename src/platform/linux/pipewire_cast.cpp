#include "platform/linux/pipewire_cast.h"

#include <fcntl.h>
#include <libyuv/convert_argb.h>
#include <unistd.h>

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

#include <fmt/core.h>

namespace vemlar::platform {
namespace {

// Beyond any monitor; a size past it is a fault of the sender's.
constexpr uint32_t kMostPixels = 16384;
// Pictures of one monitor kept for reuse: the latest, one being filled, and those the readers still
// copy or scale from.
constexpr size_t kPictures = 4;
// The pointer's picture in the metadata: at most this wide and high (mutter asks room for 384).
constexpr uint32_t kMostCursor = 1024;

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             CastReader::Clock::now().time_since_epoch())
      .count();
}

// A text from the other process, kept short and printable for the log.
std::string shown(const char* text) {
  std::string out;
  for (const char* c = text; c != nullptr && *c != '\0' && out.size() < 200; ++c) {
    out.push_back(static_cast<unsigned char>(*c) < 0x20 ? ' ' : *c);
  }
  return out;
}

struct Feed {
  CastReader::Loop* owner = nullptr;
  size_t index = 0;
  uint32_t node = 0;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  // Negotiated: on the loop's thread only.
  std::optional<FrameLayout> layout;
  std::vector<std::shared_ptr<CastPicture>> pictures;
  // Under the reader's mutex.
  CastView view;
  std::optional<std::string> error;
};

}  // namespace

core::Result<void, std::string> read_frame(std::span<const uint8_t> bytes,
                                           const FrameLayout& layout,
                                           const std::optional<FrameCrop>& crop, CastPicture& out) {
  if (layout.width == 0 || layout.height == 0 || layout.width > kMostPixels ||
      layout.height > kMostPixels) {
    return core::fail(fmt::format("frame size {}x{}", layout.width, layout.height));
  }
  int64_t left = 0;
  int64_t top = 0;
  uint32_t width = layout.width;
  uint32_t height = layout.height;
  if (crop) {
    if (crop->x < 0 || crop->y < 0 || crop->width == 0 || crop->height == 0 ||
        crop->x + crop->width > layout.width || crop->y + crop->height > layout.height) {
      return core::fail(fmt::format("crop {}x{} at {},{} outside the frame {}x{}", crop->width,
                                    crop->height, crop->x, crop->y, layout.width, layout.height));
    }
    left = crop->x;
    top = crop->y;
    width = crop->width;
    height = crop->height;
  }
  const int64_t row_bytes = int64_t{width} * 4;
  if (layout.stride < int64_t{layout.width} * 4 || layout.stride > INT32_MAX) {
    return core::fail(fmt::format("stride {} for a width of {}", layout.stride, layout.width));
  }
  // The last byte read lies at the end of the crop's last row.
  const int64_t end = (top + height - 1) * layout.stride + (left + width) * 4;
  if (end > static_cast<int64_t>(bytes.size())) {
    return core::fail(fmt::format("{} bytes for a frame {}x{} with stride {}", bytes.size(),
                                  layout.width, layout.height, layout.stride));
  }
  out.width = width;
  out.height = height;
  out.pixels.resize(static_cast<size_t>(row_bytes) * height);
  const uint8_t* from = bytes.data() + top * layout.stride + left * 4;
  if (layout.red_first) {
    // libyuv names formats by their words: memory R, G, B, A is its ABGR, and B, G, R, A its ARGB.
    libyuv::ABGRToARGB(from, static_cast<int>(layout.stride), out.pixels.data(),
                       static_cast<int>(row_bytes), static_cast<int>(width),
                       static_cast<int>(height));
    return {};
  }
  for (uint32_t y = 0; y < height; ++y) {
    std::memcpy(out.pixels.data() + static_cast<size_t>(row_bytes) * y, from + y * layout.stride,
                static_cast<size_t>(row_bytes));
  }
  return {};
}

struct CastReader::Loop {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::string> broken;  // under the mutex

  pw_thread_loop* thread = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_registry* registry = nullptr;
  spa_hook core_listener{};
  spa_hook registry_listener{};
  std::vector<std::unique_ptr<Feed>> feeds;  // made under the thread loop's lock
  bool closing = false;

  // Every reader of the cast fails with `error` from now on.
  void fail_all(const std::string& error) {
    {
      const std::lock_guard lock(mutex);
      if (!broken) broken = error;
    }
    changed.notify_all();
  }

  void fail(Feed& feed, std::string error) {
    {
      const std::lock_guard lock(mutex);
      if (!feed.error) feed.error = std::move(error);
    }
    changed.notify_all();
  }
};

namespace {

void on_core_error(void* data, uint32_t id, int /*seq*/, int res, const char* message) {
  auto* loop = static_cast<CastReader::Loop*>(data);
  if (id != PW_ID_CORE) return;
  loop->fail_all(
      fmt::format("the screen cast's PipeWire connection failed ({}): {}", res, shown(message)));
}

void on_global_removed(void* data, uint32_t id) {
  auto* loop = static_cast<CastReader::Loop*>(data);
  for (auto& feed : loop->feeds) {
    if (feed && feed->node == id) loop->fail(*feed, "the screen cast's stream ended");
  }
}

void on_state_changed(void* data, pw_stream_state old, pw_stream_state state, const char* error) {
  auto* feed = static_cast<Feed*>(data);
  if (feed->owner->closing) return;
  if (state == PW_STREAM_STATE_ERROR) {
    feed->owner->fail(*feed, "the screen cast's stream failed: " + shown(error));
  } else if (state == PW_STREAM_STATE_UNCONNECTED && old != PW_STREAM_STATE_UNCONNECTED) {
    feed->owner->fail(*feed, "the screen cast's stream ended");
  }
}

void build_size_prop(spa_pod_builder& b, uint32_t key, uint32_t width, uint32_t height) {
  spa_pod_frame choice{};
  spa_pod_builder_prop(&b, key, 0);
  spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
  spa_pod_builder_rectangle(&b, width, height);
  spa_pod_builder_rectangle(&b, 1, 1);
  spa_pod_builder_rectangle(&b, kMostPixels, kMostPixels);
  spa_pod_builder_pop(&b, &choice);
}

// The formats this reader takes: 32 bits a pixel in either order, in memory it can map.
const spa_pod* enum_format(spa_pod_builder& b, const Rect& bounds) {
  spa_pod_frame object{};
  spa_pod_frame choice{};
  spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
  spa_pod_builder_prop(&b, SPA_FORMAT_mediaType, 0);
  spa_pod_builder_id(&b, SPA_MEDIA_TYPE_video);
  spa_pod_builder_prop(&b, SPA_FORMAT_mediaSubtype, 0);
  spa_pod_builder_id(&b, SPA_MEDIA_SUBTYPE_raw);
  spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_format, 0);
  spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Enum, 0);
  for (const uint32_t format : {SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                                SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA}) {
    spa_pod_builder_id(&b, format);
  }
  spa_pod_builder_pop(&b, &choice);
  const auto width = static_cast<uint32_t>(std::clamp(bounds.size.width, 1.0, 16384.0));
  const auto height = static_cast<uint32_t>(std::clamp(bounds.size.height, 1.0, 16384.0));
  build_size_prop(b, SPA_FORMAT_VIDEO_size, width, height);
  return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
}

const spa_pod* meta_param(spa_pod_builder& b, uint32_t type, int32_t size, int32_t least = 0,
                          int32_t most = 0) {
  spa_pod_frame object{};
  spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta);
  spa_pod_builder_prop(&b, SPA_PARAM_META_type, 0);
  spa_pod_builder_id(&b, type);
  spa_pod_builder_prop(&b, SPA_PARAM_META_size, 0);
  if (least == 0) {
    spa_pod_builder_int(&b, size);
  } else {
    spa_pod_frame choice{};
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
    spa_pod_builder_int(&b, size);
    spa_pod_builder_int(&b, least);
    spa_pod_builder_int(&b, most);
    spa_pod_builder_pop(&b, &choice);
  }
  return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
}

constexpr int32_t cursor_meta_size(uint32_t side) {
  return static_cast<int32_t>(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + side * side * 4);
}

void on_param_changed(void* data, uint32_t id, const spa_pod* param) {
  auto* feed = static_cast<Feed*>(data);
  if (id != SPA_PARAM_Format || param == nullptr) return;
  uint32_t media_type = 0;
  uint32_t media_subtype = 0;
  spa_video_info_raw info{};
  if (spa_format_parse(param, &media_type, &media_subtype) < 0 ||
      media_type != SPA_MEDIA_TYPE_video || media_subtype != SPA_MEDIA_SUBTYPE_raw ||
      spa_format_video_raw_parse(param, &info) < 0) {
    feed->layout.reset();
    feed->owner->fail(*feed, "the screen cast offered no raw video");
    pw_stream_set_error(feed->stream, -EINVAL, "no raw video");
    return;
  }
  const bool blue_first =
      info.format == SPA_VIDEO_FORMAT_BGRx || info.format == SPA_VIDEO_FORMAT_BGRA;
  const bool red_first =
      info.format == SPA_VIDEO_FORMAT_RGBx || info.format == SPA_VIDEO_FORMAT_RGBA;
  if ((!blue_first && !red_first) || info.size.width == 0 || info.size.height == 0 ||
      info.size.width > kMostPixels || info.size.height > kMostPixels) {
    feed->layout.reset();
    feed->owner->fail(
        *feed, fmt::format("the screen cast sent an unusable format {} of {}x{}",
                           static_cast<uint32_t>(info.format), info.size.width, info.size.height));
    pw_stream_set_error(feed->stream, -EINVAL, "unusable format");
    return;
  }
  feed->layout =
      FrameLayout{info.size.width, info.size.height, int64_t{info.size.width} * 4, red_first};

  uint8_t space[1024];
  spa_pod_builder b{};
  spa_pod_builder_init(&b, space, sizeof space);
  const spa_pod* params[4];
  {
    spa_pod_frame object{};
    spa_pod_frame choice{};
    spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers);
    // Memory that can be mapped: no DMA-BUF, which would need a GPU to read.
    spa_pod_builder_prop(&b, SPA_PARAM_BUFFERS_dataType, 0);
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Flags, 0);
    spa_pod_builder_int(&b, (1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd));
    spa_pod_builder_pop(&b, &choice);
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
  }
  params[1] = meta_param(b, SPA_META_Header, sizeof(spa_meta_header));
  params[2] = meta_param(b, SPA_META_VideoCrop, sizeof(spa_meta_region));
  params[3] = meta_param(b, SPA_META_Cursor, cursor_meta_size(64), cursor_meta_size(1),
                         cursor_meta_size(kMostCursor));
  pw_stream_update_params(feed->stream, params, 4);
}

// A plain arrow, 11 x 16 with its tip at the top left: black edges, white inside.
void draw_plain_arrow(CastCursor& cursor) {
  constexpr uint32_t kWidth = 11;
  constexpr uint32_t kHeight = 16;
  cursor.width = kWidth;
  cursor.height = kHeight;
  cursor.argb.assign(size_t{kWidth} * kHeight, 0);
  for (uint32_t y = 0; y < kHeight; ++y) {
    const uint32_t end = std::min(kWidth - 1, y * 2 / 3);  // the last column of the row
    for (uint32_t x = 0; x <= end; ++x) {
      const bool edge = x == 0 || x == end || y == kHeight - 1;
      cursor.argb[size_t{y} * kWidth + x] = edge ? 0xFF000000 : 0xFFFFFFFF;
    }
  }
}

}  // namespace

std::optional<std::shared_ptr<CastCursor>> read_cursor(
    spa_buffer* buffer, const std::shared_ptr<const CastCursor>& last) {
  spa_meta* meta = spa_buffer_find_meta(buffer, SPA_META_Cursor);
  if (meta == nullptr || meta->data == nullptr || meta->size < sizeof(spa_meta_cursor)) {
    return std::nullopt;
  }
  const auto* cursor = static_cast<const spa_meta_cursor*>(meta->data);
  auto out = last ? std::make_shared<CastCursor>(*last) : std::make_shared<CastCursor>();
  if (!last) draw_plain_arrow(*out);
  out->hidden = !spa_meta_cursor_is_valid(cursor);  // off this monitor
  if (out->hidden) return out;
  out->x = int64_t{cursor->position.x} - cursor->hotspot.x;
  out->y = int64_t{cursor->position.y} - cursor->hotspot.y;
  // Only the position: the picture stays the last one.
  if (cursor->bitmap_offset < sizeof(spa_meta_cursor) ||
      uint64_t{cursor->bitmap_offset} + sizeof(spa_meta_bitmap) > meta->size) {
    return out;
  }
  // A copy: the other process may put it anywhere, aligned or not.
  spa_meta_bitmap bitmap_copy;
  std::memcpy(&bitmap_copy, static_cast<const uint8_t*>(meta->data) + cursor->bitmap_offset,
              sizeof bitmap_copy);
  const spa_meta_bitmap* bitmap = &bitmap_copy;
  const uint32_t width = bitmap->size.width;
  const uint32_t height = bitmap->size.height;
  const bool red_first = bitmap->format == SPA_VIDEO_FORMAT_RGBA;
  if (width == 0 || height == 0) {
    // A pointer without a picture: a program hid it.
    out->argb.clear();
    out->width = 0;
    out->height = 0;
    return out;
  }
  if ((!red_first && bitmap->format != SPA_VIDEO_FORMAT_BGRA) || width > kMostCursor ||
      height > kMostCursor || bitmap->stride < static_cast<int32_t>(width * 4)) {
    return std::shared_ptr<CastCursor>();
  }
  const uint64_t start = uint64_t{cursor->bitmap_offset} + bitmap->offset;
  if (start + uint64_t{static_cast<uint32_t>(bitmap->stride)} * (height - 1) + width * 4 >
      meta->size) {
    return std::shared_ptr<CastCursor>();
  }
  const uint8_t* pixels = static_cast<const uint8_t*>(meta->data) + start;
  out->width = width;
  out->height = height;
  out->argb.resize(size_t{width} * height);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = pixels + static_cast<size_t>(bitmap->stride) * y;
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* p = row + 4 * x;
      const uint32_t red = red_first ? p[0] : p[2];
      const uint32_t blue = red_first ? p[2] : p[0];
      out->argb[size_t{y} * width + x] =
          (uint32_t{p[3]} << 24) | (red << 16) | (uint32_t{p[1]} << 8) | blue;
    }
  }
  return out;
}

namespace {

// A picture of the feed's that no reader holds, or a new one.
std::shared_ptr<CastPicture> free_picture(Feed& feed) {
  for (auto& picture : feed.pictures) {
    if (picture.use_count() == 1) return picture;
  }
  // A picture dropped would leave the screen's last change unseen until the next one, which on a
  // still screen may never come: beyond the pool, one of its own.
  if (feed.pictures.size() >= kPictures) return std::make_shared<CastPicture>();
  feed.pictures.push_back(std::make_shared<CastPicture>());
  return feed.pictures.back();
}

void on_process(void* data) {
  auto* feed = static_cast<Feed*>(data);
  // Every waiting buffer, oldest first. Only the newest picture counts, but each may carry the
  // pointer's picture, which mutter sends only when it changes, and a buffer that tells of the
  // pointer alone must not hide the screen's last change in the buffer before it.
  std::vector<pw_buffer*> waiting;
  while (pw_buffer* next = pw_stream_dequeue_buffer(feed->stream)) waiting.push_back(next);
  if (waiting.empty()) return;
  const auto has_picture = [](spa_buffer* buffer) {
    const auto* header = static_cast<const spa_meta_header*>(
        spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)));
    if (header != nullptr && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED) != 0) return false;
    if (buffer->n_datas < 1 || buffer->datas[0].chunk == nullptr) return false;
    // A buffer without bytes tells of the pointer alone.
    const spa_chunk& chunk = *buffer->datas[0].chunk;
    return chunk.size > 0 && (chunk.flags & SPA_CHUNK_FLAG_CORRUPTED) == 0;
  };
  spa_buffer* buffer = nullptr;
  for (auto at = waiting.rbegin(); at != waiting.rend() && buffer == nullptr; ++at) {
    if (has_picture((*at)->buffer)) buffer = (*at)->buffer;
  }
  std::shared_ptr<CastPicture> picture;
  std::optional<std::string> fault;
  if (feed->layout && buffer != nullptr) {
    const spa_data& d = buffer->datas[0];
    const spa_chunk& chunk = *d.chunk;
    {
      if (d.data == nullptr || (d.type != SPA_DATA_MemPtr && d.type != SPA_DATA_MemFd)) {
        fault = "a frame in memory that cannot be read here";
      } else if (chunk.offset > d.maxsize || chunk.size > d.maxsize - chunk.offset) {
        fault = "a frame outside its buffer";
      } else {
        FrameLayout layout = *feed->layout;
        if (chunk.stride != 0) layout.stride = chunk.stride;
        std::optional<FrameCrop> crop;
        const auto* region = static_cast<const spa_meta_region*>(
            spa_buffer_find_meta_data(buffer, SPA_META_VideoCrop, sizeof(spa_meta_region)));
        if (region != nullptr && spa_meta_region_is_valid(region)) {
          crop = FrameCrop{region->region.position.x, region->region.position.y,
                           region->region.size.width, region->region.size.height};
          if (crop->x == 0 && crop->y == 0 && crop->width == layout.width &&
              crop->height == layout.height) {
            crop.reset();
          }
        }
        picture = free_picture(*feed);
        if (picture) {
          const std::span<const uint8_t> bytes(static_cast<const uint8_t*>(d.data) + chunk.offset,
                                               chunk.size);
          if (auto read = read_frame(bytes, layout, crop, *picture); !read) {
            fault = read.error();
            picture.reset();
          } else {
            picture->received_ns = now_ns();
          }
        }
      }
    }
  }
  std::shared_ptr<const CastCursor> last_cursor;
  {
    const std::lock_guard lock(feed->owner->mutex);
    last_cursor = feed->view.cursor;
  }
  std::optional<std::shared_ptr<CastCursor>> cursor;
  for (pw_buffer* each : waiting) {
    if (auto read = read_cursor(each->buffer, last_cursor)) {
      last_cursor = *read;
      cursor = std::move(read);
    }
    pw_stream_queue_buffer(feed->stream, each);
  }
  if (fault) {
    feed->owner->fail(*feed, "the screen cast sent " + *fault);
    return;
  }
  if (!picture && !cursor) return;
  {
    const std::lock_guard lock(feed->owner->mutex);
    if (picture) feed->view.picture = std::move(picture);
    if (cursor) feed->view.cursor = std::move(*cursor);
    // Until the first picture, the pointer alone shows nothing.
    if (feed->view.picture) ++feed->view.sequence;
  }
  feed->owner->changed.notify_all();
}

const pw_core_events& core_events() {
  static const pw_core_events events = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.error = on_core_error;
    return e;
  }();
  return events;
}

const pw_registry_events& registry_events() {
  static const pw_registry_events events = [] {
    pw_registry_events e{};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global_remove = on_global_removed;
    return e;
  }();
  return events;
}

const pw_stream_events& stream_events() {
  static const pw_stream_events events = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = on_state_changed;
    e.param_changed = on_param_changed;
    e.process = on_process;
    return e;
  }();
  return events;
}

// What pw_core_add_listener and pw_registry_add_listener do, without their statement expressions,
// which clang refuses in C++.
template <typename Methods, typename Object, typename Events>
void add_listener(Object* object, spa_hook* hook, const Events* events, void* data) {
  auto* interface = reinterpret_cast<spa_interface*>(object);
  const auto* methods = static_cast<const Methods*>(interface->cb.funcs);
  if (methods != nullptr && methods->add_listener != nullptr) {
    methods->add_listener(interface->cb.data, hook, events, data);
  }
}

// The readers alive, by their session: a still capture and a live one of the same cast share.
std::mutex& readers_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::map<const CastSession*, std::weak_ptr<CastReader>>& readers() {
  static std::map<const CastSession*, std::weak_ptr<CastReader>> kept;
  return kept;
}

}  // namespace

CastReader::CastReader(std::shared_ptr<CastSession> session)
    : session_(std::move(session)), loop_(std::make_unique<Loop>()) {}

core::Result<std::shared_ptr<CastReader>, std::string> CastReader::of(
    std::shared_ptr<CastSession> session) {
  if (!session) return core::fail(std::string("no screen cast"));
  const std::lock_guard lock(readers_mutex());
  auto& kept = readers()[session.get()];
  if (auto reader = kept.lock()) return reader;

  static std::once_flag initialised;
  std::call_once(initialised, [] { pw_init(nullptr, nullptr); });
  std::shared_ptr<CastReader> reader(new CastReader(session));
  Loop& loop = *reader->loop_;
  loop.thread = pw_thread_loop_new("vemlar-pipewire", nullptr);
  if (loop.thread == nullptr) return core::fail(std::string("no PipeWire thread loop"));
  loop.context = pw_context_new(pw_thread_loop_get_loop(loop.thread), nullptr, 0);
  if (loop.context == nullptr) return core::fail(std::string("no PipeWire context"));
  if (pw_thread_loop_start(loop.thread) < 0) {
    return core::fail(std::string("the PipeWire thread did not start"));
  }
  pw_thread_loop_lock(loop.thread);
  const int fd = session->pipewire_fd();
  if (fd >= 0) {
    // PipeWire closes what it is given; the session keeps its own.
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy >= 0) loop.core = pw_context_connect_fd(loop.context, copy, nullptr, 0);
  } else {
    loop.core = pw_context_connect(loop.context, nullptr, 0);
  }
  if (loop.core != nullptr) {
    add_listener<pw_core_methods>(loop.core, &loop.core_listener, &core_events(), &loop);
    loop.registry = pw_core_get_registry(loop.core, PW_VERSION_REGISTRY, 0);
    if (loop.registry != nullptr) {
      add_listener<pw_registry_methods>(loop.registry, &loop.registry_listener, &registry_events(),
                                        &loop);
    }
  }
  loop.feeds.resize(session->streams().size());
  pw_thread_loop_unlock(loop.thread);
  if (loop.core == nullptr) {
    return core::fail(fmt::format("cannot reach the screen cast's PipeWire: {}", strerror(errno)));
  }
  kept = reader;
  return reader;
}

CastReader::~CastReader() {
  {
    const std::lock_guard lock(readers_mutex());
    const auto found = readers().find(session_.get());
    if (found != readers().end() && found->second.expired()) readers().erase(found);
  }
  Loop& loop = *loop_;
  if (loop.thread != nullptr) {
    pw_thread_loop_lock(loop.thread);
    loop.closing = true;
    for (auto& feed : loop.feeds) {
      if (feed && feed->stream != nullptr) pw_stream_destroy(feed->stream);
    }
    if (loop.registry != nullptr) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(loop.registry));
    if (loop.core != nullptr) pw_core_disconnect(loop.core);
    pw_thread_loop_unlock(loop.thread);
    pw_thread_loop_stop(loop.thread);
  }
  if (loop.context != nullptr) pw_context_destroy(loop.context);
  if (loop.thread != nullptr) pw_thread_loop_destroy(loop.thread);
}

const std::vector<CastStream>& CastReader::streams() const { return session_->streams(); }

std::optional<size_t> CastReader::find(const Rect& bounds) const {
  const auto& all = streams();
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].bounds == bounds) return i;
  }
  return std::nullopt;
}

core::Result<CastView, std::string> CastReader::wait(size_t stream, uint64_t after,
                                                     Clock::time_point deadline,
                                                     const std::atomic<bool>* cancel) {
  Loop& loop = *loop_;
  if (stream >= loop.feeds.size()) return core::fail(std::string("no such stream in the cast"));
  pw_thread_loop_lock(loop.thread);
  Feed* feed = loop.feeds[stream].get();
  if (feed == nullptr) {
    auto made = std::make_unique<Feed>();
    made->owner = &loop;
    made->index = stream;
    made->node = streams()[stream].node;
    pw_properties* properties = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                                  "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr);
    made->stream = pw_stream_new(loop.core, "vemlar-screen", properties);
    if (made->stream != nullptr) {
      pw_stream_add_listener(made->stream, &made->listener, &stream_events(), made.get());
      uint8_t space[1024];
      spa_pod_builder b{};
      spa_pod_builder_init(&b, space, sizeof space);
      const spa_pod* params[1] = {enum_format(b, streams()[stream].bounds)};
      const int connected = pw_stream_connect(
          made->stream, PW_DIRECTION_INPUT, made->node,
          static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
          params, 1);
      if (connected < 0) {
        made->error = fmt::format("cannot read the screen cast's stream: {}", strerror(-connected));
      }
    } else {
      made->error = std::string("cannot make a PipeWire stream");
    }
    feed = made.get();
    loop.feeds[stream] = std::move(made);
  }
  pw_thread_loop_unlock(loop.thread);

  std::unique_lock lock(loop.mutex);
  const auto ready = [&] {
    return loop.broken || feed->error || (cancel != nullptr && cancel->load()) ||
           (feed->view.picture && feed->view.sequence > after);
  };
  if (!loop.changed.wait_until(lock, deadline, ready)) {
    return core::fail(std::string("no picture from the screen cast in time"));
  }
  if (loop.broken) return core::fail(*loop.broken);
  if (feed->error) return core::fail(*feed->error);
  if (cancel != nullptr && cancel->load()) return core::fail(std::string("cancelled"));
  return feed->view;
}

void CastReader::wake_all() {
  { const std::lock_guard lock(loop_->mutex); }
  loop_->changed.notify_all();
}

}  // namespace vemlar::platform
