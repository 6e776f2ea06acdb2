// What every screenshot pays on its way through the queue: base64, and JSON around it.

#include <benchmark/benchmark.h>

#include "core/base64.h"
#include "core/json.h"

namespace vemlar::core {
namespace {

constexpr int64_t kPictureBytes = 300'000;

std::string picture() {
  std::string bytes(kPictureBytes, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 >> 3);
  return bytes;
}

void WritePicture(benchmark::State& state) {
  const std::string bytes = picture();
  for (auto _ : state) benchmark::DoNotOptimize(json::write(base64_encode(bytes)));
  state.SetBytesProcessed(state.iterations() * kPictureBytes);
}
BENCHMARK(WritePicture);

void ReadPicture(benchmark::State& state) {
  const std::string text = json::write(base64_encode(picture()));
  for (auto _ : state) benchmark::DoNotOptimize(base64_decode(*json::read<std::string>(text)));
  state.SetBytesProcessed(state.iterations() * kPictureBytes);
}
BENCHMARK(ReadPicture);

}  // namespace
}  // namespace vemlar::core
