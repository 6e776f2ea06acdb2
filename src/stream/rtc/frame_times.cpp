#include "stream/rtc/frame_times.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vemlar::stream::rtc::frame_times {
namespace {

struct Sink {
  std::mutex mutex;
  std::FILE* file = nullptr;
  Sink() {
    if (const char* path = std::getenv("VEMLAR_FRAME_TIMES"); path != nullptr && *path != 0)
      file = std::fopen(path, "ae");
  }
};

Sink& sink() {
  static Sink* made = new Sink();  // written to until the process ends
  return *made;
}

// Steady nanoseconds as wall-clock microseconds.
long long wall_us(int64_t steady_ns) {
  const auto wall = std::chrono::system_clock::now().time_since_epoch();
  const int64_t ago_ns = steady_now_ns() - steady_ns;
  return static_cast<long long>(
      std::chrono::duration_cast<std::chrono::microseconds>(wall).count() - ago_ns / 1000);
}

}  // namespace

bool enabled() { return sink().file != nullptr; }

uint64_t id(std::span<const uint8_t> sealed) {
  uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
  const size_t from = sealed.size() > 32 ? sealed.size() - 32 : 0;
  for (size_t i = from; i < sealed.size(); ++i) hash = (hash ^ sealed[i]) * 0x100000001b3ull;
  return hash;
}

int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void queued(size_t screen, uint64_t id, int64_t grabbed_ns, int64_t encoded_ns) {
  Sink& s = sink();
  if (s.file == nullptr) return;
  std::lock_guard lock(s.mutex);
  std::fprintf(s.file, "e %zu %llu %lld %lld\n", screen, static_cast<unsigned long long>(id),
               wall_us(grabbed_ns), wall_us(encoded_ns));
  std::fflush(s.file);
}

void sent(size_t track, uint64_t id, int64_t sent_ns) {
  Sink& s = sink();
  if (s.file == nullptr) return;
  std::lock_guard lock(s.mutex);
  std::fprintf(s.file, "o %zu %llu %lld\n", track, static_cast<unsigned long long>(id),
               wall_us(sent_ns));
  std::fflush(s.file);
}

}  // namespace vemlar::stream::rtc::frame_times
