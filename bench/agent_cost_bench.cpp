// What the shipped agent costs the person's computer while it only waits: the CPU and memory of the
// agent and its WebKit processes, enrolled and clocked out with the clock window shown, with every
// window hidden (the tray only), and clocked in with screenshots after some minutes
// (VEMLAR_BENCH_MINUTES, 10 unless set; VEMLAR_BENCH_IDLE_SECONDS, 60 unless set, for each idle
// stretch). Run it as: scripts/with-test-desktop build/release/bin/agent_cost_bench
//
// Memory is proportional (PSS), so that a library shared with other programs counts only in part.
// That would hide what the agent costs on a computer where nothing else maps WebKit, so the agent
// runs on private copies of the WebKit, JavaScriptCore, Mesa and flite libraries: they come first
// in its LD_LIBRARY_PATH, which WebKit's helper processes inherit, and Mesa's drivers are found
// through LIBGL_DRIVERS_PATH. `foreign_maps` counts the mappings of those libraries that still
// come from the system's copies (0 when the copies took); `gl_processes` counts the processes that
// map Mesa's software renderer (libLLVM, swrast). `reshown_ms` runs from a second launch of the
// program, which asks the running one to show its clock, to the clock drawn; `reshown_drawn_ms`
// from the window's showing to the clock drawn. Clocked in, `clocked_in_agent_pss_start_mib` is
// the agent's own memory at the start, and `clocked_in_agent_*_growth_mib` what it gained from 90 s
// in, after its first screenshots, to the end (all of its PSS, and its anonymous pages alone).
// VEMLAR_BENCH_LABELS=1 sends the screenshots in packs with content labels.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <tuple>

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
namespace fs = std::filesystem;

const fs::path kLibraries = "/usr/lib/x86_64-linux-gnu";

// The libraries whose pages the agent should have to itself, by the names they are loaded by.
bool is_private_library(std::string_view name) {
  for (const std::string_view prefix :
       {"libwebkit2gtk-4.1.so", "libjavascriptcoregtk-4.1.so", "libflite", "libLLVM-15",
        "libEGL_mesa.so", "libGLX_mesa.so", "libgbm.so", "libglapi.so", "swrast_dri.so",
        "kms_swrast_dri.so"}) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

// Copies, not links: a hard link shares the system copy's pages.
fs::path copy_libraries(const fs::path& into) {
  fs::create_directories(into / "dri");
  for (const auto& entry : fs::directory_iterator(kLibraries)) {
    const std::string name = entry.path().filename().string();
    // Only the names programs load them by, such as "libflite.so.1".
    const size_t so = name.rfind(".so.");
    if (!is_private_library(name) || so == std::string::npos ||
        name.find('.', so + 4) != std::string::npos) {
      continue;
    }
    if (!fs::is_regular_file(entry.path())) continue;
    fs::copy_file(entry.path(), into / name, fs::copy_options::overwrite_existing);
  }
  for (const char* driver : {"swrast_dri.so", "kms_swrast_dri.so"}) {
    fs::copy_file(kLibraries / "dri" / driver, into / "dri" / driver,
                  fs::copy_options::overwrite_existing);
  }
  return into;
}

std::string field_of(pid_t pid, std::string_view file) { return bench::proc_file(pid, file); }

double pss_mib(pid_t pid) { return bench::kb_line_mib(pid, "smaps_rollup", "Pss"); }
// The process's own pages: the heap, stacks and the libraries' written data.
double anon_mib(pid_t pid) { return bench::kb_line_mib(pid, "smaps_rollup", "Pss_Anon"); }

using bench::cpu_ms;

std::string name_of(pid_t pid) {
  std::string name = field_of(pid, "comm");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// The agent and the processes it started that still run.
std::vector<pid_t> family(const test::Process& agent) {
  std::vector<pid_t> pids = {agent.pid()};
  for (const pid_t child : agent.children()) {
    if (!field_of(child, "stat").empty()) pids.push_back(child);
  }
  return pids;
}

using CpuSnapshot = std::map<pid_t, double>;

CpuSnapshot cpu_of(const test::Process& agent) {
  CpuSnapshot snapshot;
  for (const pid_t pid : family(agent)) snapshot[pid] = cpu_ms(pid);
  return snapshot;
}

// Percent of one core from `before` to `after`; a process started in between counts whole.
double cpu_pct(const CpuSnapshot& before, const CpuSnapshot& after, double seconds,
               std::optional<pid_t> only = {}) {
  double ms = 0;
  for (const auto& [pid, cpu] : after) {
    if (only && pid != *only) continue;
    const auto was = before.find(pid);
    ms += cpu - (was == before.end() ? 0 : was->second);
  }
  return ms / 10 / seconds;
}

struct Memory {
  double total = 0;
  std::map<std::string, double> by_process;
  int foreign_maps = 0;
  int gl_processes = 0;
};

Memory memory_of(const test::Process& agent, const fs::path& private_dir) {
  Memory memory;
  for (const pid_t pid : family(agent)) {
    const double pss = pss_mib(pid);
    memory.total += pss;
    memory.by_process[name_of(pid)] += pss;
    bool gl = false;
    std::istringstream maps(field_of(pid, "maps"));
    for (std::string line; std::getline(maps, line);) {
      const size_t slash = line.find('/');
      if (slash == std::string::npos) continue;
      const fs::path file = line.substr(slash);
      const std::string name = file.filename().string();
      if (name.starts_with("libLLVM-") || name.find("swrast") != std::string::npos) gl = true;
      if (is_private_library(name) && !file.string().starts_with(private_dir.string())) {
        ++memory.foreign_maps;
      }
    }
    memory.gl_processes += gl ? 1 : 0;
  }
  return memory;
}

std::chrono::seconds seconds_from(const char* variable, int otherwise) {
  const char* const text = std::getenv(variable);
  return std::chrono::seconds(text ? std::atoi(text) : otherwise);
}

double load_now() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

int64_t wall_ms() { return core::system_clock().wall_ms(); }

// The clock window shown and drawn.
bool clock_drawn(const test::Screen& screen) {
  return screen.shows("main") && screen.count_colours("main") > 20;
}

void agent_cost(benchmark::State& state) {
  if (std::getenv("VEMLAR_TEST_DESKTOP") == nullptr) {
    return state.SkipWithError("run it through scripts/with-test-desktop");
  }
  const auto idle_for = seconds_from("VEMLAR_BENCH_IDLE_SECONDS", 60);
  const auto clocked_in_for = seconds_from("VEMLAR_BENCH_MINUTES", 10) * 60;
  const auto settle = 10s;
  const auto add = [&](const std::string& name, double value) { state.counters[name] = value; };
  add("cores", static_cast<double>(std::thread::hardware_concurrency()));
  add("load1_start", load_now());

  const test::TempDir libraries;
  const fs::path private_dir = copy_libraries(libraries / "lib");
  const char* const before = std::getenv("LD_LIBRARY_PATH");
  const test::Process::Environment private_libraries = {
      {"LD_LIBRARY_PATH", private_dir.string() + (before ? std::string(":") + before : "")},
      {"LIBGL_DRIVERS_PATH", (private_dir / "dri").string()},
      {"GBM_DRIVERS_PATH", (private_dir / "dri").string()}};

  const test::Screen screen;
  testserver::Organisation org;
  platform::SecretServiceKeychain keychain;
  const upload::DeviceCredential credential = test::credential_of(org.devices.enrol());
  VEMLAR_CHECK(upload::store_device_credential(keychain, credential).has_value());
  VEMLAR_CHECK(core::create_private_directory(test::agent_data_dir()).has_value());
  testserver::Consent::State consent = {
      .granted = {"idle_activity_level", "active_app_name", "window_title", "screenshots"},
      .fields = {
          {"ingestTypes", {"activity.app.used", "activity.idle.period", "activity.idle.cut"}},
          {"idle", {{"afterMins", 3}}},
          {"screenshotSeconds", 60}}};
  // With VEMLAR_BENCH_LABELS=1 the screenshots go in packs, which carry content labels.
  if (const char* labels = std::getenv("VEMLAR_BENCH_LABELS"); labels && *labels == '1') {
    consent.granted.push_back("screen_label");
    consent.fields["packs"] = {
        {"maxBytes", 8 << 20}, {"maxShots", 20}, {"thumbWidth", 320}, {"flushSeconds", 30}};
  }
  org.consent.set(credential.device_id, consent);
  test::Process::Environment environment = private_libraries;
  environment["VEMLAR_API_URL"] = org.server.url();
  const auto record_memory = [&](const std::string& phase, const Memory& memory) {
    add(phase + "_pss_mib", memory.total);
    for (const auto& [name, mib] : memory.by_process) add(phase + "_pss_mib_" + name, mib);
    add(phase + "_foreign_maps", memory.foreign_maps);
    add(phase + "_gl_processes", memory.gl_processes);
  };

  for (auto _ : state) {
    {
      test::Agent agent(environment);
      if (!test::eventually([&] { return clock_drawn(screen); })) {
        return state.SkipWithError("the clock window did not show");
      }
      std::this_thread::sleep_for(settle);

      // Clocked out, the clock shown.
      const CpuSnapshot start = cpu_of(agent);
      std::this_thread::sleep_for(idle_for);
      const CpuSnapshot end = cpu_of(agent);
      add("shown_cpu_pct", cpu_pct(start, end, static_cast<double>(idle_for.count())));
      add("shown_cpu_pct_agent",
          cpu_pct(start, end, static_cast<double>(idle_for.count()), agent.pid()));
      record_memory("shown", memory_of(agent, private_dir));

      // The tray only.
      screen.close("main");
      if (!test::eventually([&] { return !screen.shows("main"); })) {
        return state.SkipWithError("the clock window did not hide");
      }
      // The agent may let its web process go a while after the last window hid.
      std::ignore = test::eventually([&] {
        return std::ranges::none_of(family(agent),
                                    [](pid_t pid) { return name_of(pid) == "WebKitWebProces"; });
      });
      std::this_thread::sleep_for(settle);
      const CpuSnapshot hidden_start = cpu_of(agent);
      std::this_thread::sleep_for(idle_for);
      add("hidden_cpu_pct",
          cpu_pct(hidden_start, cpu_of(agent), static_cast<double>(idle_for.count())));
      record_memory("hidden", memory_of(agent, private_dir));

      // Shown again by a second launch, as the person's desktop menu would.
      const auto asked = std::chrono::steady_clock::now();
      const test::Agent second(environment);
      std::optional<std::chrono::steady_clock::time_point> mapped;
      if (!test::eventually([&] {
            if (!mapped && screen.shows("main")) mapped = std::chrono::steady_clock::now();
            return clock_drawn(screen);
          })) {
        return state.SkipWithError("the clock window did not show again");
      }
      const auto drawn = std::chrono::steady_clock::now();
      // From the second launch, whose own start takes most of it; and from the window's showing.
      add("reshown_ms", std::chrono::duration<double, std::milli>(drawn - asked).count());
      add("reshown_drawn_ms", std::chrono::duration<double, std::milli>(drawn - *mapped).count());
    }

    // Clocked in from the start, as after a restart, with someone at work.
    session::persist::save(test::agent_data_dir(), {.since_ms = wall_ms(), .clocked_in = true});
    const test::ClientWindow notes("Scribe", "Quarterly notes", {{20, 40}, {760, 560}});
    const test::ClientWindow sheet("Ledger", "Budget", {{300, 120}, {700, 500}});
    test::Hand hand(2s, {400, 300});
    test::Agent agent(environment);
    if (!test::eventually([&] { return clock_drawn(screen); })) {
      return state.SkipWithError("the clock window did not show clocked in");
    }
    std::this_thread::sleep_for(settle);
    const CpuSnapshot start = cpu_of(agent);
    // The agent's own memory at the start and once the first screenshots have been taken (the
    // first comes 10 to 20 s in), to tell growth from the first screenshot's share. Its anonymous
    // pages are its own; its share of the libraries that other programs map too changes as they
    // come and go.
    const double agent_pss_start = pss_mib(agent.pid());
    double agent_pss_from = agent_pss_start;
    double agent_anon_from = anon_mib(agent.pid());
    bool past_first_shots = false;
    const auto started = std::chrono::steady_clock::now();
    const auto end = started + clocked_in_for;
    bool on_notes = true;
    while (std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(
          std::min<std::chrono::nanoseconds>(30s, end - std::chrono::steady_clock::now()));
      if (!past_first_shots && std::chrono::steady_clock::now() - started >= 90s) {
        past_first_shots = true;
        agent_pss_from = pss_mib(agent.pid());
        agent_anon_from = anon_mib(agent.pid());
      }
      on_notes = !on_notes;
      (on_notes ? notes : sheet).activate();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const CpuSnapshot finish = cpu_of(agent);
    add("clocked_in_cpu_pct", cpu_pct(start, finish, seconds));
    add("clocked_in_cpu_pct_agent", cpu_pct(start, finish, seconds, agent.pid()));
    record_memory("clocked_in", memory_of(agent, private_dir));
    add("clocked_in_agent_pss_start_mib", agent_pss_start);
    add("clocked_in_agent_pss_growth_mib", pss_mib(agent.pid()) - agent_pss_from);
    add("clocked_in_agent_anon_growth_mib", anon_mib(agent.pid()) - agent_anon_from);
    const auto records = org.intake.records();
    add("screenshots",
        static_cast<double>(std::count_if(records.begin(), records.end(), [](const auto& record) {
          return record.fields.value("type", "") == "activity.screenshot.captured";
        })));
    state.SetIterationTime(seconds);
  }
  add("load1_end", load_now());
}
BENCHMARK(agent_cost)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vemlar
