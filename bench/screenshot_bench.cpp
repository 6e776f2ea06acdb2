// The screenshot step on a 1920 x 1080 display full of text, from the grab to the base64 that the
// record carries, beside a bare TurboJPEG encoding of the same frame (the goal: at most 3 times).
// Runs its own X server of that size.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <malloc.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include "core/base64.h"
#include "core/panic.h"
#include "pipeline/capture.h"
#include "platform/linux/x11_screen_capture.h"
#include "testing/process.h"
#include "testing/text_picture.h"

namespace vemlar::capture {
namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;

// An X server showing a screen of text, for as long as the program runs.
class TextDesktop {
 public:
  TextDesktop()
      : number_(200 + getpid() % 700),
        server_({"Xvfb", fmt::format(":{}", number_), "-screen", "0",
                 fmt::format("{}x{}x24", kWidth, kHeight), "-nolisten", "tcp"}) {
    const std::string name = fmt::format(":{}", number_);
    setenv("DISPLAY", name.c_str(), 1);
    for (int i = 0; i < 500 && display_ == nullptr; ++i) {
      display_ = XOpenDisplay(name.c_str());
      if (display_ == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    VEMLAR_CHECK(display_ != nullptr);
    show(test::dense_text(kWidth, kHeight));
  }

 private:
  void show(const test::TextPicture& text) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    const Window window = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, kWidth,
                                        kHeight, 0, CopyFromParent, InputOutput, CopyFromParent,
                                        CWOverrideRedirect, &attributes);
    XMapRaised(display_, window);
    XSync(display_, False);
    std::vector<char> bgrx(text.rgba.size());
    for (size_t i = 0; i < text.rgba.size(); i += 4) {
      bgrx[i] = static_cast<char>(text.rgba[i + 2]);
      bgrx[i + 1] = static_cast<char>(text.rgba[i + 1]);
      bgrx[i + 2] = static_cast<char>(text.rgba[i]);
    }
    XImage* const image =
        XCreateImage(display_, DefaultVisual(display_, 0), 24, ZPixmap, 0, bgrx.data(), kWidth,
                     kHeight, 32, 0);
    XPutImage(display_, window, DefaultGC(display_, 0), image, 0, 0, 0, 0, kWidth, kHeight);
    image->data = nullptr;  // Ours, not Xlib's to free.
    XDestroyImage(image);
    XSync(display_, False);
  }

  int number_;
  test::Process server_;
  Display* display_ = nullptr;
};

platform::X11ScreenCapture& screens() {
  static TextDesktop desktop;
  static platform::X11ScreenCapture capture;
  return capture;
}

Picture display_frame() {
  auto& capture = screens();
  const auto image = capture.grab(capture.displays().at(0));
  return extract_rgba(image.value()).value();
}

// CPU time of the calling thread in ms: on a busy machine it says what the work costs better than
// the time it took.
double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Bare {
  double ms;      // Median time taken.
  double cpu_ms;  // Median CPU time.
};

Bare bare_jpeg(const Picture& frame) {
  const tjhandle handle = tjInitCompress();
  std::vector<double> times;
  std::vector<double> cpu;
  for (int i = 0; i < 15; ++i) {
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = thread_cpu_ms();
    VEMLAR_CHECK(tjCompress2(handle, frame.pixels.data(), static_cast<int>(frame.width), 0,
                             static_cast<int>(frame.height), TJPF_RGBX, &out, &size, TJSAMP_420,
                             85, 0) == 0);
    cpu.push_back(thread_cpu_ms() - cpu_start);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                              start)
                        .count());
    tjFree(out);
  }
  tjDestroy(handle);
  std::sort(times.begin(), times.end());
  std::sort(cpu.begin(), cpu.end());
  return {times[times.size() / 2], cpu[cpu.size() / 2]};
}

// A third of the display is covered by a blurred window.
FramePlan plan_of(int64_t kind, const RawFrame& frame) {
  if (kind == 0) return {};
  if (kind == 2) return {FramePlan::Whole{"chat"}};
  std::vector<uint8_t> mask(size_t{frame.picture.width} * frame.picture.height, 0);
  for (uint32_t y = 0; y < frame.picture.height; ++y) {
    std::fill_n(mask.begin() + y * frame.picture.width, frame.picture.width / 3, 1);
  }
  return {FramePlan::Masked{std::move(mask), frame.picture.width, frame.picture.height, "chat"}};
}

void ScreenshotStep(benchmark::State& state) {
  // As the agent sets it: large blocks come fresh from the system each time.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  auto& capture = screens();
  const Bare bare = bare_jpeg(display_frame());
  double total_ms = 0;
  double total_cpu_ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = thread_cpu_ms();
    auto frames = capture_raw_all(capture, Channels::Bgrx).value();  // As the agent takes them.
    std::vector<FramePlan> plans;
    for (const auto& frame : frames) plans.push_back(plan_of(state.range(0), frame));
    const auto encoded = encode_each(std::move(frames), std::move(plans), encode).value();
    for (const auto& frame : encoded) {
      benchmark::DoNotOptimize(core::base64_encode(frame.jpeg));
      benchmark::DoNotOptimize(core::base64_encode(frame.thumbnail));
    }
    total_cpu_ms += thread_cpu_ms() - cpu_start;
    total_ms +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["bare_tjCompress2_ms"] = bare.ms;
  state.counters["times_bare"] = total_ms / iterations / bare.ms;
  // The same by CPU time, which the machine's other work hardly moves (the X server's copy of the
  // screen is not in it).
  state.counters["times_bare_cpu"] = total_cpu_ms / iterations / bare.cpu_ms;
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  state.counters["load1"] = load;
}
BENCHMARK(ScreenshotStep)
    ->ArgName("plan_clear0_masked1_whole2")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BareTjCompress2(benchmark::State& state) {
  const Picture frame = display_frame();
  const tjhandle handle = tjInitCompress();
  for (auto _ : state) {
    unsigned char* out = nullptr;
    unsigned long size = 0;
    VEMLAR_CHECK(tjCompress2(handle, frame.pixels.data(), static_cast<int>(frame.width), 0,
                             static_cast<int>(frame.height), TJPF_RGBX, &out, &size, TJSAMP_420,
                             85, 0) == 0);
    tjFree(out);
  }
  tjDestroy(handle);
}
BENCHMARK(BareTjCompress2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The stages of the step, one at a time.
void StageGrab(benchmark::State& state) {
  auto& capture = screens();
  const auto display = capture.displays().at(0);
  for (auto _ : state) benchmark::DoNotOptimize(extract_rgba(capture.grab(display).value()));
}
BENCHMARK(StageGrab)->Unit(benchmark::kMillisecond)->UseRealTime();

void StageDownscale(benchmark::State& state) {
  const Picture frame = display_frame();
  for (auto _ : state) benchmark::DoNotOptimize(downscale(frame, 1600));
}
BENCHMARK(StageDownscale)->Unit(benchmark::kMillisecond)->UseRealTime();

void StageEncode(benchmark::State& state) {
  const Picture frame = downscale(display_frame(), 1600);
  for (auto _ : state) benchmark::DoNotOptimize(encode(frame));
}
BENCHMARK(StageEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

void StageObscure(benchmark::State& state) {
  const Picture frame = downscale(display_frame(), 1600);
  for (auto _ : state) benchmark::DoNotOptimize(obscure(frame));
}
BENCHMARK(StageObscure)->Unit(benchmark::kMillisecond)->UseRealTime();

void StageBase64(benchmark::State& state) {
  const auto encoded = encode(downscale(display_frame(), 1600)).value();
  for (auto _ : state) benchmark::DoNotOptimize(core::base64_encode(encoded.jpeg));
  state.counters["jpeg_bytes"] = static_cast<double>(encoded.jpeg.size());
}
BENCHMARK(StageBase64)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vemlar::capture
