// What each frame of a screen cast (GNOME's Wayland desktop) costs the agent's side: the copy out
// of PipeWire's buffer, with its checks and the byte order, and the scaling to the video's size
// that the X streams do too. 1920 x 1080 rows with padding, to 1280 x 720.

#include <benchmark/benchmark.h>

#include "platform/linux/pipewire_cast.h"
#include "platform/linux/x11_screen_streams.h"

namespace vemlar::platform {
namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr int64_t kStride = kWidth * 4 + 64;

std::vector<uint8_t> buffer() {
  std::vector<uint8_t> bytes(static_cast<size_t>(kStride) * kHeight);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 >> 3);
  return bytes;
}

StreamFrame video_frame() {
  StreamFrame frame;
  frame.width = 1280;
  frame.height = 720;
  frame.bytes_per_row = size_t{frame.width} * 4;
  frame.pixels.resize(frame.bytes_per_row * frame.height);
  return frame;
}

// The copy alone, as a still capture's grab pays it.
void CopyFrame(benchmark::State& state) {
  const auto bytes = buffer();
  CastPicture picture;
  const FrameLayout layout{kWidth, kHeight, kStride, state.range(0) != 0};
  for (auto _ : state) benchmark::DoNotOptimize(read_frame(bytes, layout, std::nullopt, picture));
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 4);
}
BENCHMARK(CopyFrame)->ArgName("red_first")->Arg(0)->Arg(1);

// A live frame: the copy, then the scaling.
void CopyAndScaleFrame(benchmark::State& state) {
  const auto bytes = buffer();
  CastPicture picture;
  StreamFrame frame = video_frame();
  const FrameLayout layout{kWidth, kHeight, kStride, false};
  for (auto _ : state) {
    benchmark::DoNotOptimize(read_frame(bytes, layout, std::nullopt, picture));
    scale_opaque(picture.pixels.data(), size_t{kWidth} * 4, kWidth, kHeight, frame);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(CopyAndScaleFrame)->Unit(benchmark::kMillisecond);

// The scaling alone, which is what an X stream does with its grab.
void ScaleFrame(benchmark::State& state) {
  const auto bytes = buffer();
  StreamFrame frame = video_frame();
  for (auto _ : state) {
    scale_opaque(bytes.data(), kStride, kWidth, kHeight, frame);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(ScaleFrame)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vemlar::platform
