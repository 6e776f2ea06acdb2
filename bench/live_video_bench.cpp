// The live video's whole per-frame path from two 1920 x 1080 monitors captured at once, each to
// 1280 x 720: grab, pointer, scale, then on the stream's second thread the per-pixel mask, I420,
// H.264 and seal. Gives p50 and p95 per frame per display (goal: p95 at most 33 ms) beside a bare
// OpenH264 encode of the same frames with the agent's own settings, and their ratio.
// Runs its own X server of that size.

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <libyuv/convert.h>
#include <unistd.h>
#include <wels/codec_api.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include "core/panic.h"
#include "platform/linux/x11_screen_streams.h"
#include "stream/e2ee.h"
#include "stream/encode.h"
#include "stream/h264_settings.h"
#include "stream/mask.h"
#include "testing/process.h"

namespace vemlar::stream {
namespace {

using Steady = std::chrono::steady_clock;
constexpr uint32_t kFrames = 240;  // per display

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now().time_since_epoch())
      .count();
}

// Two monitors side by side, full of changing detail.
class TwoMonitors {
 public:
  TwoMonitors()
      : number_(200 + getpid() % 700),
        server_({"Xvfb", fmt::format(":{}", number_), "-screen", "0", "3840x1080x24", "-nolisten",
                 "tcp"}) {
    const std::string name = fmt::format(":{}", number_);
    setenv("DISPLAY", name.c_str(), 1);
    for (int i = 0; i < 500 && display_ == nullptr; ++i) {
      display_ = XOpenDisplay(name.c_str());
      if (display_ == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    VEMLAR_CHECK(display_ != nullptr);
    for (int m = 0; m < 2; ++m) {
      XRRMonitorInfo monitor{};
      monitor.name = XInternAtom(display_, m == 0 ? "LEFT" : "RIGHT", False);
      monitor.primary = m == 0 ? True : False;
      monitor.x = 1920 * m;
      monitor.width = 1920;
      monitor.height = 1080;
      monitor.mwidth = 500;
      monitor.mheight = 280;
      XRRSetMonitor(display_, DefaultRootWindow(display_), &monitor);
    }
    for (int i = 0; i < 200; ++i) {
      XSetWindowAttributes a{};
      a.override_redirect = True;
      a.background_pixel = static_cast<unsigned long>(i * 0x10305 + 0x203040) & 0xffffff;
      windows_.push_back(XCreateWindow(display_, DefaultRootWindow(display_), (i * 97) % 3800,
                                       (i * 53) % 1060, 40 + i % 200, 12 + i % 30, 0,
                                       CopyFromParent, InputOutput, CopyFromParent,
                                       CWOverrideRedirect | CWBackPixel, &a));
      XMapRaised(display_, windows_.back());
    }
    XSync(display_, False);
  }
  ~TwoMonitors() { XCloseDisplay(display_); }

  // Moves some windows and the pointer, so that both monitors change.
  void change(int step) {
    for (int i = 0; i < 20; ++i)
      XMoveWindow(display_, windows_[(step * 7 + i) % windows_.size()],
                  (step * 31 + i * 190) % 3800, (step * 17 + i * 50) % 1060);
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, (step * 40) % 3840, 500);
    XSync(display_, False);
  }

 private:
  int number_;
  test::Process server_;
  Display* display_ = nullptr;
  std::vector<Window> windows_;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// OpenH264 alone on I420 frames already made, as a floor for the whole path.
// With `screen_content`, in OpenH264's screen-content mode instead, for comparison. `bytes` adds
// up what came out.
std::vector<double> bare_encode(const std::vector<std::vector<uint8_t>>& frames,
                                bool screen_content, size_t& bytes) {
  ISVCEncoder* encoder = nullptr;
  WelsCreateSVCEncoder(&encoder);
  SEncParamExt params{};
  encoder->GetDefaultParams(&params);
  encode::live_settings(params, 1280, 720, 30, 750'000);  // exactly as the agent encodes
  if (screen_content) params.iUsageType = SCREEN_CONTENT_REAL_TIME;
  encoder->InitializeExt(&params);
  int format = videoFormatI420;
  encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
  std::vector<uint8_t> i420(1280 * 720 * 3 / 2);
  std::vector<double> ms;
  long long stamp = 0;
  for (const auto& bgra : frames) {
    libyuv::ARGBToI420(bgra.data(), 1280 * 4, i420.data(), 1280, i420.data() + 1280 * 720, 640,
                       i420.data() + 1280 * 720 * 5 / 4, 640, 1280, 720);
    SSourcePicture picture{};
    picture.iColorFormat = videoFormatI420;
    picture.iPicWidth = 1280;
    picture.iPicHeight = 720;
    picture.iStride[0] = 1280;
    picture.iStride[1] = picture.iStride[2] = 640;
    picture.pData[0] = i420.data();
    picture.pData[1] = i420.data() + 1280 * 720;
    picture.pData[2] = i420.data() + 1280 * 720 * 5 / 4;
    picture.uiTimeStamp = stamp += 33;
    SFrameBSInfo info{};
    const auto began = Steady::now();
    encoder->EncodeFrame(&picture, &info);
    for (int l = 0; l < info.iLayerNum; ++l)
      for (int n = 0; n < info.sLayerInfo[l].iNalCount; ++n)
        bytes += static_cast<size_t>(info.sLayerInfo[l].pNalLengthInByte[n]);
    ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - began).count());
  }
  encoder->Uninitialize();
  WelsDestroySVCEncoder(encoder);
  return ms;
}

void BM_LiveFramePath(benchmark::State& state) {
  TwoMonitors desktop;
  platform::X11ScreenStreams streams;
  const auto displays = streams.displays();
  VEMLAR_CHECK(displays.size() == 2);

  // A per-pixel mask over a third of each frame.
  std::vector<uint8_t> mask(1280 * 720, 0);
  for (uint32_t y = 200; y < 500; ++y) std::fill_n(&mask[y * 1280 + 300], 600, uint8_t{1});
  e2ee::Derived keys;
  keys.key.fill(3);

  struct PerDisplay {
    std::unique_ptr<encode::Encoder> encoder;
    std::mutex mutex;
    std::vector<double> ms;
    std::vector<double> capture_ms;          // grab, pointer and scale alone
    std::vector<double> encode_ms;           // I420 and the agent's encoder
    std::vector<std::vector<uint8_t>> kept;  // the first frames, for the bare encode
  };
  std::array<PerDisplay, 2> per;
  std::mutex sealer_mutex;
  e2ee::Sealer sealer(keys);

  for (auto _ : state) {
    std::vector<std::unique_ptr<platform::ScreenStream>> running;
    for (uint32_t d = 0; d < 2; ++d) {
      per[d].encoder = encode::open_h264(1280, 720, 30, 750'000).value();
      auto stream = streams.start(d, 1280, 720, 30, [&, d](platform::FramePtr frame) {
        PerDisplay& me = per[d];
        std::lock_guard lock(me.mutex);
        if (me.ms.size() >= kFrames) return;
        const int64_t delivered = now_ns();
        if (me.kept.size() < 120) me.kept.push_back(frame->pixels);
        const mask::FrameView view{frame->pixels.data(), frame->pixels.size(), frame->width,
                                   frame->height, frame->bytes_per_row};
        mask::obscure(view, mask::Mask{mask, 1280, 720});
        const int64_t encoding = now_ns();
        auto encoded = me.encoder->encode(view, me.ms.empty());
        me.encode_ms.push_back(static_cast<double>(now_ns() - encoding) / 1e6);
        if (!encoded) return;
        for (const auto& f : *encoded) {
          std::lock_guard seal_lock(sealer_mutex);
          benchmark::DoNotOptimize(sealer.seal_frame(f.bytes, 4));
        }
        me.ms.push_back(static_cast<double>(now_ns() - frame->grabbed_at_ns) / 1e6);
        me.capture_ms.push_back(static_cast<double>(delivered - frame->grabbed_at_ns) / 1e6);
      });
      VEMLAR_CHECK(stream.has_value());
      running.push_back(std::move(*stream));
    }
    for (int step = 0; step < 2000; ++step) {
      desktop.change(step);
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
      std::lock_guard a(per[0].mutex);
      std::lock_guard b(per[1].mutex);
      if (per[0].ms.size() >= kFrames && per[1].ms.size() >= kFrames) break;
    }
    running.clear();
  }

  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
  state.counters["load1"] = load;
  size_t bytes = 0;
  size_t screen_bytes = 0;
  const auto bare = bare_encode(per[0].kept, false, bytes);
  const auto screen = bare_encode(per[0].kept, true, screen_bytes);
  const double kept = static_cast<double>(std::max<size_t>(per[0].kept.size(), 1));
  state.counters["bare_bytes_per_frame"] = static_cast<double>(bytes) / kept;
  state.counters["bare_screen_content_p50_ms"] = percentile(screen, 0.5);
  state.counters["bare_screen_content_bytes_per_frame"] = static_cast<double>(screen_bytes) / kept;
  const double bare_p50 = percentile(bare, 0.5);
  state.counters["bare_encode_p50_ms"] = bare_p50;
  state.counters["bare_encode_p95_ms"] = percentile(bare, 0.95);
  for (int d = 0; d < 2; ++d) {
    const double p50 = percentile(per[d].ms, 0.5);
    state.counters[fmt::format("display{}_frames", d)] = static_cast<double>(per[d].ms.size());
    state.counters[fmt::format("display{}_p50_ms", d)] = p50;
    state.counters[fmt::format("display{}_p95_ms", d)] = percentile(per[d].ms, 0.95);
    state.counters[fmt::format("display{}_capture_p50_ms", d)] = percentile(per[d].capture_ms, 0.5);
    state.counters[fmt::format("display{}_p50_to_bare", d)] = bare_p50 > 0 ? p50 / bare_p50 : 0;
    const double encode_p50 = percentile(per[d].encode_ms, 0.5);
    state.counters[fmt::format("display{}_encode_p50_ms", d)] = encode_p50;
    state.counters[fmt::format("display{}_encode_to_bare", d)] =
        bare_p50 > 0 ? encode_p50 / bare_p50 : 0;
  }
}
BENCHMARK(BM_LiveFramePath)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vemlar::stream
