// What the capture loop costs the person's computer: the shipped agent clocked in for ten minutes
// (VEMLAR_BENCH_MINUTES to change it) with usage and idle records on, while someone switches
// between chromium and a program's window; once without screenshots and once with one a minute.
// Run it as: scripts/with-test-desktop build/release/bin/capture_bench

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include "core/clock.h"
#include "core/files.h"
#include "core/panic.h"
#include "integration/agent.h"
#include "integration/desk.h"
#include "integration/screen.h"
#include "model/session.h"
#include "platform/linux/secret_service_keychain.h"
#include "proc_figures.h"
#include "testserver/fixture.h"
#include "upload/credential.h"

namespace vemlar {
namespace {

using namespace std::chrono_literals;

using bench::cpu_ms;

// A line of /proc/<pid>/status in MiB.
double status_mib(pid_t pid, std::string_view field) {
  return bench::kb_line_mib(pid, "status", field);
}

int64_t wall_ms() { return core::system_clock().wall_ms(); }

// Unix ms of an RFC 3339 time in UTC as the agent writes them ("2026-01-01T10:00:01.25Z").
std::optional<int64_t> unix_ms_of(const std::string& text) {
  std::tm parts{};
  int fraction_at = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &parts.tm_year, &parts.tm_mon,
                  &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec,
                  &fraction_at) != 6) {
    return std::nullopt;
  }
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  int64_t ms = static_cast<int64_t>(timegm(&parts)) * 1000;
  if (text[static_cast<size_t>(fraction_at)] == '.') {
    ms += static_cast<int64_t>(std::atof(text.c_str() + fraction_at) * 1000 + 0.5);
  }
  return ms;
}

struct Sample {
  int64_t at_ms;
  double cpu_ms;
};

// The agent's CPU from `from_ms` to `to_ms`, by the samples around them.
double cpu_between(const std::vector<Sample>& samples, int64_t from_ms, int64_t to_ms) {
  const auto at = [&](int64_t ms) {
    double cpu = samples.front().cpu_ms;
    for (const Sample& sample : samples) {
      if (sample.at_ms > ms) break;
      cpu = sample.cpu_ms;
    }
    return cpu;
  };
  return at(to_ms) - at(from_ms);
}

void clocked_in(benchmark::State& state) {
  if (std::getenv("VEMLAR_TEST_DESKTOP") == nullptr) {
    return state.SkipWithError("run it through scripts/with-test-desktop");
  }
  const bool with_screenshots = state.range(0) != 0;
  const char* minutes_text = std::getenv("VEMLAR_BENCH_MINUTES");
  const auto run_for = std::chrono::minutes(minutes_text ? std::atoi(minutes_text) : 10);

  const test::Screen screen;
  const test::AccessibilityBus accessibility;
  test::install_desktop_file("scribe", "Scribe", "Scribe");
  testserver::Organisation org;
  test::serve_plans_page(org.server);
  platform::SecretServiceKeychain keychain;
  const upload::DeviceCredential credential = test::credential_of(org.devices.enrol());
  VEMLAR_CHECK(upload::store_device_credential(keychain, credential).has_value());
  VEMLAR_CHECK(core::create_private_directory(test::agent_data_dir()).has_value());
  std::vector<std::string> granted = {"idle_activity_level", "active_app_name", "window_title",
                                      "visited_url"};
  if (with_screenshots) granted.push_back("screenshots");
  org.consent.set(credential.device_id,
                  {.granted = granted,
                   .fields = {{"ingestTypes",
                               {"activity.app.used", "activity.idle.period", "activity.idle.cut"}},
                              {"idle", {{"afterMins", 3}}},
                              {"screenshotSeconds", 60}}});
  // Clocked in from the start, as after a restart.
  session::persist::save(test::agent_data_dir(), {.since_ms = wall_ms(), .clocked_in = true});

  const test::ClientWindow notes("Scribe", "Quarterly notes", {{20, 40}, {760, 560}});
  const test::Chromium chromium(org.server.url() + "/page");
  VEMLAR_CHECK(test::eventually([] { return test::activate_class("Chromium"); }));
  test::Hand hand(2s, {400, 300});

  for (auto _ : state) {
    test::Agent agent({{"VEMLAR_API_URL", org.server.url()}});
    // Started: it has asked for the organisation's settings.
    VEMLAR_CHECK(
        test::eventually([&] { return !org.consent.queries(credential.device_id).empty(); }));
    std::this_thread::sleep_for(5s);
    const double rss_start = status_mib(agent.pid(), "VmRSS");
    std::vector<Sample> samples;
    const int64_t start_ms = wall_ms();
    const auto end = std::chrono::steady_clock::now() + run_for;
    bool browsing = true;
    auto next_switch = std::chrono::steady_clock::now() + 30s;
    // Halfway, for whether the memory still grows once the first screenshots have been taken.
    const auto halfway = std::chrono::steady_clock::now() + run_for / 2;
    double rss_halfway = 0;
    while (std::chrono::steady_clock::now() < end) {
      if (rss_halfway == 0 && std::chrono::steady_clock::now() >= halfway) {
        rss_halfway = status_mib(agent.pid(), "VmRSS");
      }
      samples.push_back({wall_ms(), cpu_ms(agent.pid())});
      if (std::chrono::steady_clock::now() >= next_switch) {
        browsing = !browsing;
        if (browsing) {
          test::activate_class("Chromium");
        } else {
          notes.activate();
        }
        next_switch += 30s;
      }
      std::this_thread::sleep_for(250ms);
    }
    samples.push_back({wall_ms(), cpu_ms(agent.pid())});
    const double seconds = static_cast<double>(samples.back().at_ms - start_ms) / 1000;
    const double agent_cpu_ms = samples.back().cpu_ms - samples.front().cpu_ms;
    state.SetIterationTime(seconds);
    state.counters["cpu_pct_of_core"] = agent_cpu_ms / 10 / seconds;
    state.counters["rss_start_mib"] = rss_start;
    state.counters["rss_peak_mib"] = status_mib(agent.pid(), "VmHWM");
    state.counters["rss_end_mib"] = status_mib(agent.pid(), "VmRSS");
    state.counters["rss_halfway_mib"] = rss_halfway;

    if (with_screenshots) {
      // Each moment: from a second before the capture time to four after, less what the same
      // stretch costs on average.
      const double per_ms = agent_cpu_ms / (seconds * 1000);
      std::vector<double> moments;
      for (const auto& record : org.intake.records()) {
        if (record.fields.value("type", "") != "activity.screenshot.captured") continue;
        const auto at = unix_ms_of(record.fields.value("capturedAt", ""));
        if (!at || *at < start_ms + 1000 || *at + 4000 > samples.back().at_ms) continue;
        moments.push_back(cpu_between(samples, *at - 1000, *at + 4000) - 5000 * per_ms);
      }
      std::sort(moments.begin(), moments.end());
      double sum = 0;
      for (const double moment : moments) sum += moment;
      state.counters["screenshots"] = static_cast<double>(moments.size());
      state.counters["cpu_ms_per_shot_mean"] = moments.empty() ? 0 : sum / moments.size();
      state.counters["cpu_ms_per_shot_max"] = moments.empty() ? 0 : moments.back();
    }
  }

  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
  state.counters["load1"] = load;
}
BENCHMARK(clocked_in)
    ->ArgName("screenshots")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vemlar
