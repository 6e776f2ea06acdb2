// One pictures tick of a live view with two 1280-pixel screens that both changed, against the bare
// libraries doing the same work: TurboJPEG at quality 70 and AES-256-GCM of each picture.

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/async.h"
#include "core/manual_clock.h"
#include "core/panic.h"
#include "live/pictures.h"
#include "pipeline/moment.h"
#include "platform/fake/fake_screen_capture.h"
#include "stream/e2ee.h"

namespace vemlar::live {
namespace {

constexpr uint32_t kWidth = 1280;
constexpr uint32_t kHeight = 800;
constexpr int kTicks = 30;

// Something like a desktop: soft gradients with fine text-like detail, different each time.
platform::ScreenImage desktop(uint32_t seed) {
  platform::ScreenImage image{kWidth, kHeight, kWidth * 4, 32, 8, true, {}};
  image.data.resize(static_cast<size_t>(kWidth) * kHeight * 4);
  uint32_t noise = seed * 2654435761U + 1;
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      noise = noise * 1664525U + 1013904223U;
      const bool ink = (y % 18 < 10) && ((x / 7 + y / 18 + seed) % 5 < 3) && (noise >> 28) < 9;
      uint8_t* pixel = &image.data[(static_cast<size_t>(y) * kWidth + x) * 4];
      pixel[0] = ink ? 20 : static_cast<uint8_t>(200 + x % 40);
      pixel[1] = ink ? 20 : static_cast<uint8_t>(180 + y % 60);
      pixel[2] = ink ? 30 : static_cast<uint8_t>(160 + (x + y + seed) % 80);
    }
  }
  return image;
}

double millis_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The bare libraries: compress each screen, then seal it with AES-256-GCM.
size_t bare_tick(const std::vector<platform::ScreenImage>& screens, tjhandle compressor,
                 EVP_CIPHER_CTX* cipher, const unsigned char* key) {
  size_t bytes = 0;
  for (const platform::ScreenImage& screen : screens) {
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    VEMLAR_CHECK(tjCompress2(compressor, screen.data.data(), static_cast<int>(screen.width), 0,
                             static_cast<int>(screen.height), TJPF_BGRX, &jpeg, &size, TJSAMP_420,
                             70, 0) == 0);
    unsigned char nonce[12] = {};
    std::vector<unsigned char> sealed(size + 16);
    int written = 0;
    int last = 0;
    VEMLAR_CHECK(EVP_EncryptInit_ex(cipher, EVP_aes_256_gcm(), nullptr, key, nonce) == 1);
    VEMLAR_CHECK(EVP_EncryptUpdate(cipher, sealed.data(), &written, jpeg, static_cast<int>(size)) == 1);
    VEMLAR_CHECK(EVP_EncryptFinal_ex(cipher, sealed.data() + written, &last) == 1);
    VEMLAR_CHECK(EVP_CIPHER_CTX_ctrl(cipher, EVP_CTRL_GCM_GET_TAG, 16, sealed.data() + size) == 1);
    bytes += sealed.size();
    tjFree(jpeg);
  }
  return bytes;
}

void BM_PicturesTick(benchmark::State& state) {
  core::ManualClock clock;
  core::AsyncRuntime runtime(clock);
  platform::FakeScreenCapture screens;
  const pipeline::CaptureFunction capture = [&] { return capture::capture_raw_live(screens); };
  const pipeline::Sensors sensors;  // Without a blur list no scene is read.
  const auto viewer = stream::e2ee::KeyPair::generate().value();
  JpegSeal seal = JpegSeal::make(base64url_encode(viewer.public_point())).value();

  std::vector<std::vector<platform::ScreenImage>> moments;
  for (int i = 0; i < kTicks; ++i) moments.push_back({desktop(2 * i), desktop(2 * i + 1)});

  std::vector<double> tick_ms;
  std::vector<double> bare_ms;
  tjhandle compressor = tjInitCompress();
  EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
  unsigned char key[32];
  RAND_bytes(key, sizeof key);
  for (auto _ : state) {
    Changes changes;
    pipeline::LiveScenes scenes;
    for (const auto& moment : moments) {
      screens.screens = {{{{0, 0}, {kWidth, kHeight}}, moment[0]},
                         {{{kWidth, 0}, {kWidth, kHeight}}, moment[1]}};
      const auto start = std::chrono::steady_clock::now();
      const pipeline::CapturedFrames frames =
          runtime.block_on(pipeline::live_moment(runtime, std::nullopt, scenes, sensors, capture));
      VEMLAR_CHECK(frames && frames->size() == 2);
      size_t sealed_bytes = 0;
      for (const Candidate& candidate : for_the_viewer(changes.to_send(*frames), 1, true)) {
        const auto sealed = seal.seal(candidate.display, candidate.jpeg);
        VEMLAR_CHECK(sealed.has_value());
        sealed_bytes += sealed->size();
        changes.record(candidate.display, candidate.jpeg);
      }
      tick_ms.push_back(millis_since(start));
      benchmark::DoNotOptimize(sealed_bytes);

      const auto bare_start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(bare_tick(moment, compressor, cipher, key));
      bare_ms.push_back(millis_since(bare_start));
    }
  }
  EVP_CIPHER_CTX_free(cipher);
  tjDestroy(compressor);

  const auto median = [](std::vector<double> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
  };
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
  state.counters["load1"] = load;
  state.counters["tick_p50_ms"] = median(tick_ms);
  state.counters["bare_p50_ms"] = median(bare_ms);
  state.counters["tick_to_bare"] = median(tick_ms) / median(bare_ms);
}
BENCHMARK(BM_PicturesTick)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vemlar::live
