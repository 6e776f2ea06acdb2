// A content label of a dense 1600 x 1000 screen of text, beside Tesseract reading the same picture
// whole on one engine. CPU is that of the whole process, every engine thread included. The goal:
// at most 1.5 s from JPEG to label held to four cores (taskset -c 0-3 label_bench), in no more
// CPU than the one engine takes.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include <benchmark/benchmark.h>

#include "core/panic.h"
#include "pipeline/capture.h"
#include "pipeline/label_read.h"
#include "platform/fake/fake_power_state.h"
#include "platform/linux/tesseract_reader.h"
#include "testing/text_picture.h"

namespace vemlar::capture::label {
namespace {

const std::string& dense_jpeg() {
  static const std::string jpeg = [] {
    const auto text = test::dense_text(1600, 1000);
    return capture::jpeg(Picture{text.width, text.height, text.rgba}, 85).value();
  }();
  return jpeg;
}

// "VmRSS" now or "VmHWM", the most the process has held.
double resident_mib(std::string_view which = "VmRSS") {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(which) && line.size() > which.size() + 1 && line[which.size()] == ':') {
      return std::stod(line.substr(which.size() + 1)) / 1024;
    }
  }
  return 0;
}

// Threads of the process: the engines' own and no OpenMP workers beside them.
double threads() {
  double count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

void report(benchmark::State& state) {
  state.counters["rss_mib"] = resident_mib();
  state.counters["peak_mib"] = resident_mib("VmHWM");
  state.counters["threads"] = threads();
}

size_t engines() { return platform::TesseractReader::default_engines(); }

void LabelDenseScreen(benchmark::State& state) {
  platform::FakePowerState power;
  platform::TesseractReader reader(engines());
  std::optional<Label> label;
  (void)read(dense_jpeg(), std::nullopt, std::nullopt, power, reader);  // Loads the engines.
  for (auto _ : state) label = read(dense_jpeg(), std::nullopt, std::nullopt, power, reader);
  VEMLAR_CHECK(label.has_value());
  state.counters["engines"] = static_cast<double>(engines());
  report(state);
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  state.counters["load1"] = load;
}
BENCHMARK(LabelDenseScreen)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(5);

void TesseractAloneWhole(benchmark::State& state) {
  platform::TesseractReader reader(1);
  const auto text = test::dense_text(1600, 1000);
  platform::GreyImage image{text.width, text.height, {}};
  for (size_t i = 0; i < size_t{text.width} * text.height; ++i) {
    image.pixels.push_back(text.rgba[i * 4]);
  }
  (void)reader.read_lines(image, 200);
  size_t lines = 0;
  for (auto _ : state) lines = reader.read_lines(image, 200).value().size();
  state.counters["lines"] = static_cast<double>(lines);
  report(state);
}
BENCHMARK(TesseractAloneWhole)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(2);

}  // namespace
}  // namespace vemlar::capture::label
