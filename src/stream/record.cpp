#include "stream/record.h"

#include <algorithm>
#include <limits>

namespace vemlar::stream::record {

namespace detail {
struct ChunkQueue {
  explicit ChunkQueue(size_t capacity) : capacity(capacity) {}
  const size_t capacity;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Chunk> chunks;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

std::pair<ChunkSender, ChunkReceiver> chunk_channel(size_t capacity) {
  auto queue = std::make_shared<detail::ChunkQueue>(capacity);
  return {ChunkSender(queue), ChunkReceiver(queue)};
}

ChunkSender::~ChunkSender() {
  if (!queue_) return;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->sender_gone = true;
  }
  queue_->changed.notify_all();
}

bool ChunkSender::try_send(Chunk chunk) {
  {
    std::lock_guard lock(queue_->mutex);
    if (queue_->receiver_gone || queue_->chunks.size() >= queue_->capacity) return false;
    queue_->chunks.push_back(std::move(chunk));
  }
  queue_->changed.notify_all();
  return true;
}

ChunkReceiver::~ChunkReceiver() {
  if (!queue_) return;
  std::lock_guard lock(queue_->mutex);
  queue_->receiver_gone = true;
  queue_->chunks.clear();
}

std::optional<Chunk> ChunkReceiver::try_receive() {
  std::lock_guard lock(queue_->mutex);
  if (queue_->chunks.empty()) return std::nullopt;
  Chunk chunk = std::move(queue_->chunks.front());
  queue_->chunks.pop_front();
  return chunk;
}

std::optional<Chunk> ChunkReceiver::receive() {
  std::unique_lock lock(queue_->mutex);
  queue_->changed.wait(lock, [&] { return !queue_->chunks.empty() || queue_->sender_gone; });
  if (queue_->chunks.empty()) return std::nullopt;
  Chunk chunk = std::move(queue_->chunks.front());
  queue_->chunks.pop_front();
  return chunk;
}

namespace {
void put_u32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (24 - 8 * i)));
}
uint32_t saturate_u32(uint64_t value) {
  return static_cast<uint32_t>(std::min<uint64_t>(value, std::numeric_limits<uint32_t>::max()));
}
}  // namespace

Recorder::Recorder(size_t screens, ChunkSender sender, const core::Clock& clock)
    : clock_(clock), start_ms_(clock.steady_ms()), screens_(screens), sender_(std::move(sender)) {}

void Recorder::offer(size_t index) {
  Screen& screen = screens_[index];
  Chunk chunk{std::move(screen.bytes), index, screen.sequence};
  screen.bytes = {};
  // A lost chunk still uses its number, so that the server sees the gap.
  ++screen.sequence;
  if (!sender_.try_send(std::move(chunk))) failed_ = true;
}

void Recorder::frame(size_t index, bool key_frame, std::span<const uint8_t> bytes) {
  const int64_t now = clock_.steady_ms();
  if (index >= screens_.size()) return;
  Screen& screen = screens_[index];
  if (!screen.chunk_start_ms) {
    if (!key_frame) return;
    screen.chunk_start_ms = now;
  } else if (key_frame &&
             ((now - *screen.chunk_start_ms) / 1000 > 9 || screen.bytes.size() >= kChunkBytes)) {
    offer(index);
    screen.chunk_start_ms = now;
  }
  put_u32(screen.bytes, saturate_u32(bytes.size()));
  put_u32(screen.bytes, saturate_u32(static_cast<uint64_t>(std::max<int64_t>(0, now - start_ms_))));
  screen.bytes.insert(screen.bytes.end(), bytes.begin(), bytes.end());
}

bool Recorder::wants_keyframe(size_t index) const {
  if (index >= screens_.size()) return false;
  const Screen& screen = screens_[index];
  if (!screen.chunk_start_ms) return true;
  return clock_.steady_ms() - *screen.chunk_start_ms >= kChunkMs ||
         screen.bytes.size() >= kChunkBytes;
}

bool Recorder::finish() {
  const bool failed_before = failed_;
  failed_ = false;
  for (size_t i = 0; i < screens_.size(); ++i) {
    if (!screens_[i].bytes.empty()) offer(i);
  }
  const bool refused = failed_;
  failed_ = failed_before || refused;
  return !refused;
}

}  // namespace vemlar::stream::record
