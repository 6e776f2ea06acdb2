#include "platform/linux/pipewire_screen_capture.h"

#include <optional>
#include <utility>

#include <fmt/core.h>

#include "core/thread.h"
#include "platform/linux/pipewire_cast.h"

namespace vemlar::platform {
namespace {

// A screenshot that takes longer than this is treated as none, as on X.
constexpr auto kPatience = std::chrono::seconds(10);

}  // namespace

struct PipeWireScreenCapture::Held {
  std::mutex mutex;
  std::shared_ptr<CastReader> reader;
  std::vector<Rect> last_streams;
  std::vector<uint8_t> spare;
  size_t grabbing = 0;
  uint64_t generation = 0;  // of the linger's alarm: a late one of an earlier linger does nothing
  std::optional<core::Clock::AlarmId> alarm;
};

PipeWireScreenCapture::PipeWireScreenCapture(std::shared_ptr<CastSource> source, core::Clock& clock)
    : source_(std::move(source)), clock_(clock), held_(std::make_shared<Held>()) {}

PipeWireScreenCapture::~PipeWireScreenCapture() {
  std::shared_ptr<CastReader> reader;
  {
    const std::lock_guard lock(held_->mutex);
    if (held_->alarm) clock_.cancel_alarm(*held_->alarm);
    ++held_->generation;
    reader = std::move(held_->reader);
  }
}

std::vector<Rect> PipeWireScreenCapture::displays() {
  auto listed = xwayland_.displays();
  if (!listed.empty()) return listed;
  const std::lock_guard lock(held_->mutex);
  return held_->last_streams;
}

core::Result<ScreenImage, std::string> PipeWireScreenCapture::grab(const Rect& display) {
  std::shared_ptr<CastReader> reader;
  {
    const std::lock_guard lock(held_->mutex);
    ++held_->grabbing;
    if (held_->alarm) clock_.cancel_alarm(*held_->alarm);
    held_->alarm.reset();
    ++held_->generation;
    reader = held_->reader;
  }
  // Whatever happens, the cast stays open only for the linger after the last grab.
  struct Done {
    PipeWireScreenCapture& self;
    ~Done() {
      const std::lock_guard lock(self.held_->mutex);
      if (--self.held_->grabbing > 0 || !self.held_->reader) return;
      const uint64_t generation = ++self.held_->generation;
      self.held_->alarm =
          self.clock_.set_alarm(kLinger, [weak = std::weak_ptr<Held>(self.held_), generation] {
            const auto held = weak.lock();
            if (!held) return;
            std::shared_ptr<CastReader> closing;
            {
              const std::lock_guard lock(held->mutex);
              if (held->generation != generation || held->grabbing > 0) return;
              held->alarm.reset();
              closing = std::move(held->reader);
            }
            // The cast may end here, when no live stream shares it, which may wait on the desktop:
            // on a thread of its own, as an alarm must not block.
            auto ending = core::start_thread("vemlar-cast-end", [closing = std::move(closing)] {});
            if (ending) ending->detach();
          });
    }
  } done{*this};

  if (!reader) {
    auto session = source_->open();
    if (!session) return core::fail("screen cast: " + session.error());
    auto opened = CastReader::of(std::move(*session));
    if (!opened) return core::fail("screen cast: " + opened.error());
    const std::lock_guard lock(held_->mutex);
    if (!held_->reader) held_->reader = std::move(*opened);
    reader = held_->reader;
    held_->last_streams.clear();
    for (const auto& stream : reader->streams()) held_->last_streams.push_back(stream.bounds);
  }
  const auto stream = reader->find(display);
  if (!stream) {
    return core::fail(fmt::format("display {}x{} at {},{} is not in the screen cast",
                                  display.size.width, display.size.height, display.position.x,
                                  display.position.y));
  }
  auto view = reader->wait(*stream, 0, CastReader::Clock::now() + kPatience);
  if (!view) {
    // A cast that broke is opened anew by the next grab.
    const std::lock_guard lock(held_->mutex);
    if (held_->reader == reader) held_->reader.reset();
    return core::fail("screen cast: " + view.error());
  }
  const CastPicture& picture = *view->picture;
  ScreenImage image;
  image.width = picture.width;
  image.height = picture.height;
  image.bytes_per_row = picture.width * 4;
  image.bits_per_pixel = 32;
  image.bits_per_component = 8;
  image.blue_green_red = true;
  {
    const std::lock_guard lock(held_->mutex);
    image.data = std::exchange(held_->spare, {});
  }
  image.data.assign(picture.pixels.begin(), picture.pixels.end());
  return image;
}

void PipeWireScreenCapture::recycle(std::vector<uint8_t> bytes) {
  const std::lock_guard lock(held_->mutex);
  if (bytes.capacity() > held_->spare.capacity()) held_->spare = std::move(bytes);
}

}  // namespace vemlar::platform
