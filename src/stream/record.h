#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/clock.h"

// The recording of a live session's video: every encoded frame of every display, before it is
// sealed, cut into chunks of about 10 s that each begin with a key frame and so decode on their
// own.
namespace vemlar::stream::record {

// A run of frame records of one display: length (u32 BE), milliseconds since the recorder began
// (u32 BE, saturating), then the Annex B frame. No header.
struct Chunk {
  std::vector<uint8_t> bytes;
  size_t screen = 0;
  uint32_t sequence = 0;
};

namespace detail {
struct ChunkQueue;
}

// The consumer's end: the live-session code uploads what comes out of it. It reads as finished
// once the recorder is gone and every chunk is taken.
class ChunkReceiver {
 public:
  explicit ChunkReceiver(std::shared_ptr<detail::ChunkQueue> queue) : queue_(std::move(queue)) {}
  ~ChunkReceiver();
  ChunkReceiver(ChunkReceiver&&) noexcept = default;
  ChunkReceiver& operator=(ChunkReceiver&&) noexcept = default;

  [[nodiscard]] std::optional<Chunk> try_receive();
  // Waits for a chunk; nothing once the sender has closed and the queue is empty.
  [[nodiscard]] std::optional<Chunk> receive();

 private:
  std::shared_ptr<detail::ChunkQueue> queue_;
};

// The producer's end, which never waits. Dropping it closes the channel.
class ChunkSender {
 public:
  explicit ChunkSender(std::shared_ptr<detail::ChunkQueue> queue) : queue_(std::move(queue)) {}
  ~ChunkSender();
  ChunkSender(ChunkSender&&) noexcept = default;
  ChunkSender& operator=(ChunkSender&&) noexcept = default;

  // False when the channel is full or its receiver is gone; the chunk is then lost.
  [[nodiscard]] bool try_send(Chunk chunk);

 private:
  std::shared_ptr<detail::ChunkQueue> queue_;
};

std::pair<ChunkSender, ChunkReceiver> chunk_channel(size_t capacity);

class Recorder {
 public:
  static constexpr int64_t kChunkMs = 10'000;
  static constexpr size_t kChunkBytes = 8'388'608;

  Recorder(size_t screens, ChunkSender sender, const core::Clock& clock = core::system_clock());

  // Records one encoded frame of a screen; cuts the screen's chunk in front of a key frame when
  // the chunk is due.
  void frame(size_t screen, bool key_frame, std::span<const uint8_t> bytes);
  // Whether the screen should send a key frame so that a due chunk can be cut (or a first begun).
  [[nodiscard]] bool wants_keyframe(size_t screen) const;
  // Offers every non-empty buffer as a last chunk; false if any was refused. The caller drops the
  // recorder afterwards, which closes the channel.
  [[nodiscard]] bool finish();
  [[nodiscard]] bool failed() const { return failed_; }

 private:
  struct Screen {
    std::vector<uint8_t> bytes;
    std::optional<int64_t> chunk_start_ms;
    uint32_t sequence = 0;
  };

  void offer(size_t screen);

  const core::Clock& clock_;
  int64_t start_ms_;
  std::vector<Screen> screens_;
  ChunkSender sender_;
  bool failed_ = false;
};

}  // namespace vemlar::stream::record
