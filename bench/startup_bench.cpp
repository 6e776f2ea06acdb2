// From the start of the agent's process to its tray icon and its clock window, and its memory then.
// Run it as: scripts/with-test-desktop build/release/bin/startup_bench

#include <chrono>
#include <cstdlib>
#include <map>

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include "core/files.h"
#include "core/panic.h"
#include "integration/agent.h"
#include "integration/screen.h"
#include "proc_figures.h"
#include "testing/tray_host.h"

namespace vemlar {
namespace {

// `field` of smaps_rollup in MiB.
double memory_mib(pid_t pid, std::string_view field) {
  return bench::kb_line_mib(pid, "smaps_rollup", field);
}

// With WebKit's processes. Proportional, so that the libraries they share count once.
double whole_memory_mib(const test::Process& agent) {
  double sum = memory_mib(agent.pid(), "Pss");
  for (const pid_t child : agent.children()) sum += memory_mib(child, "Pss");
  return sum;
}

void start_up(benchmark::State& state) {
  if (std::getenv("VEMLAR_TEST_DESKTOP") == nullptr) {
    return state.SkipWithError("run it through scripts/with-test-desktop");
  }
  const test::Screen screen;
  const test::TrayHost tray;
  const auto add = [&](const char* name, double value) {
    state.counters[name] = {state.counters[name] + value, benchmark::Counter::kAvgIterations};
  };

  for (auto _ : state) {
    const size_t icons_before = tray.registrations();
    std::map<const char*, std::function<bool()>> awaited = {
        {"tray_icon_ms", [&] { return tray.registrations() > icons_before; }},
        {"window_ms", [&] { return screen.shows("main"); }},
        {"page_drawn_ms", [&] { return screen.count_colours("main") > 20; }}};
    VEMLAR_CHECK(test::eventually([&] { return !screen.shows("main"); }));

    const auto started = std::chrono::steady_clock::now();
    std::chrono::duration<double, std::milli> elapsed{};
    const test::Agent agent;
    const bool is_up = test::eventually([&] {
      elapsed = std::chrono::steady_clock::now() - started;
      std::erase_if(awaited, [&](const auto& milestone) {
        if (!milestone.second()) return false;
        add(milestone.first, elapsed.count());
        return true;
      });
      return awaited.empty();
    });
    if (!is_up) return state.SkipWithError("the agent did not come up");
    state.SetIterationTime(elapsed.count() / 1000);
    add("agent_rss_mib", memory_mib(agent.pid(), "Rss"));
    add("total_pss_mib", whole_memory_mib(agent));
  }
}
BENCHMARK(start_up)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vemlar
