// Glass to glass: from a change on the screen until the viewer's browser shows it, through the
// shipped agent in a live view of two monitors, its sealed video over UDP on loopback, and
// Debian's headless chromium as the viewer (tests/viewer/webrtc_viewer.mjs). A block in the middle
// of each monitor takes the next of four colours every 300 ms; the page notes, by the wall clock,
// when each track first shows the new colour. Gives the median and p95 (goal: at most 150 ms) per
// change and display, with the changes the viewer did not show before the colour came round again.
// Each change is split by the agent's frame times (VEMLAR_FRAME_TIMES) and chromium's receive
// time into capture (the change until its frame is encoded), sending (until its last packet
// leaves), network and jitter buffer (until chromium has the whole frame) and showing; the
// parts' medians, and their means over the late changes (over 100 ms), stand beside the viewer's
// getStats() (jitter-buffer delay, decode time, NACK, PLI and FIR counts). The machine's core
// count and load stand beside them.
// Run it as:
//   scripts/with-loopback-network scripts/with-test-desktop build/release/bin/glass_to_glass_bench

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include "core/clock.h"
#include "core/files.h"
#include "core/json.h"
#include "core/panic.h"
#include "integration/agent.h"
#include "integration/screen.h"
#include "live/pictures.h"
#include "model/session.h"
#include "platform/linux/secret_service_keychain.h"
#include "testing/hex.h"
#include "testserver/fixture.h"
#include "upload/credential.h"
#include "viewer/harness.h"

// Last: X's macros would rename words in the headers above.
#include <X11/Xlib.h>

#include "testing/x_paint.h"

namespace vemlar {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kHalf = 640;
constexpr int kHeight = 800;
constexpr int kChanges = 60;
constexpr auto kEvery = 300ms;
// Each differs from every other by a whole channel, so that no picture passes for another.
constexpr std::array<unsigned long, 4> kColours = {0x000000, 0xffffff, 0xff0000, 0x0000ff};

int64_t wall_ms() { return core::system_clock().wall_ms(); }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

bool near(const json::Value& colour, unsigned long want) {
  if (!colour.is_array() || colour.size() != 3) return false;
  for (int k = 0; k < 3; ++k) {
    const int expected = static_cast<int>((want >> (16 - 8 * k)) & 0xff);
    if (std::abs(colour[k].get<int>() - expected) > 64) return false;
  }
  return true;
}

// The agent's frame times (see stream/rtc/frame_times.h), in wall-clock milliseconds.
struct Timed {
  double grabbed = 0;
  double encoded = 0;
  double sent = 0;  // 0 when its leaving was not seen
};
std::array<std::vector<Timed>, 2> read_frame_times(const fs::path& file) {
  std::array<std::vector<Timed>, 2> out;
  std::map<uint64_t, std::pair<size_t, size_t>> by_id;  // id: screen, place
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    char kind = 0;
    size_t screen = 0;
    uint64_t id = 0;
    long long a = 0;
    long long b = 0;
    words >> kind >> screen >> id >> a;
    if (!words || screen >= 2) continue;
    if (kind == 'e' && (words >> b)) {
      by_id[id] = {screen, out[screen].size()};
      out[screen].push_back({static_cast<double>(a) / 1000, static_cast<double>(b) / 1000, 0});
    } else if (kind == 'o') {
      if (auto it = by_id.find(id); it != by_id.end())
        out[it->second.first][it->second.second].sent = static_cast<double>(a) / 1000;
    }
  }
  return out;
}

double mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

void glass_to_glass(benchmark::State& state) {
  if (std::getenv("VEMLAR_TEST_DESKTOP") == nullptr) {
    return state.SkipWithError(
        "run it through scripts/with-loopback-network scripts/with-test-desktop");
  }
  Display* display = XOpenDisplay(nullptr);
  VEMLAR_CHECK(display != nullptr);
  test::add_monitor(display, "LEFT", 0, 0, kHalf, kHeight, true);
  test::add_monitor(display, "RIGHT", kHalf, 0, kHalf, kHeight, false);
  const test::Screen screen;
  Window blocks[2];
  for (int m = 0; m < 2; ++m) {
    blocks[m] = test::paint(display, m * kHalf + 120, 200, 400, 400, kColours[0]);
  }
  XSync(display, False);

  testserver::Organisation org;
  platform::SecretServiceKeychain keychain;
  const upload::DeviceCredential credential = test::credential_of(org.devices.enrol());
  VEMLAR_CHECK(upload::store_device_credential(keychain, credential).has_value());
  VEMLAR_CHECK(core::create_private_directory(test::agent_data_dir()).has_value());
  org.consent.set(credential.device_id, {.granted = {"screenshots"}});
  session::persist::save(test::agent_data_dir(), {.since_ms = wall_ms(), .clocked_in = true});

  std::vector<double> latencies[2];
  int missed = 0;
  // The parts of each shown change, and of the late ones.
  std::map<std::string, std::vector<double>> parts;
  std::map<std::string, std::vector<double>> late;
  std::map<std::string, double> viewer_totals;
  for (auto _ : state) {
    test::TempDir dir;
    const json::Value pattern = {{"points", json::Value::array()},
                                 {"tracks", json::Value::object()},
                                 {"tolerance", 64},
                                 {"watch", {0.5, 0.5}}};
    test::put_whole(dir.path() / "checks.json", json::write(json::Value{{"pattern", pattern}}));
    test::Process viewer({"node", VEMLAR_VIEWER_SCRIPT, dir.path().string(), "2", "video-only"});
    const auto viewer_key = test::wait_file(dir.path() / "viewer-key.hex", 60s);
    VEMLAR_CHECK(viewer_key.has_value());
    org.live_rtc.viewer("81", live::base64url_encode(test::unhex(*viewer_key)));
    org.live_rtc.on_offer("81", [&](const json::Value& offer) -> std::optional<std::string> {
      if (!offer.is_object() || !offer.contains("agentKey") || !offer.contains("sdp")) return {};
      test::put_whole(
          dir.path() / "computer-key.hex",
          test::hex(live::base64url_decode(offer["agentKey"].get<std::string>()).value_or("")));
      test::put_whole(dir.path() / "offer.sdp", offer["sdp"].get<std::string>());
      return test::wait_file(dir.path() / "answer.sdp", 5s);
    });
    test::StunServer stun;
    test::Agent agent({{"VEMLAR_FRAME_TIMES", (dir.path() / "times.txt").string()},
                       {"VEMLAR_API_URL", org.server.url()},
                       {"VEMLAR_ROUTE_ADDRESS", "127.0.0.1:80"},
                       {"VEMLAR_STUN_SERVER", fmt::format("127.0.0.1:{}", stun.port())}});
    VEMLAR_CHECK(test::eventually([&] { return org.link.open() == 1; }));
    org.reminders.queue(
        credential.device_id,
        {{"commands", {{{"id", "81"}, {"kind", "view_start"}, {"ageSecs", 5}, {"by", "Ann Lee"}}}}});
    VEMLAR_CHECK(test::eventually([&] {
      org.link.push("poll");
      std::this_thread::sleep_for(200ms);
      for (const std::string& done : org.reminders.done(credential.device_id)) {
        if (done == "81.started") return true;
      }
      return false;
    }));
    // Until both tracks show pictures.
    VEMLAR_CHECK(test::eventually([&] {
      const auto text = test::read_whole(dir.path() / "stats.json");
      if (!text) return false;
      const auto stats = json::parse(*text);
      if (!stats) return false;
      for (const char* mid : {"d0", "d1"}) {
        if (!stats->contains("shown") || !(*stats)["shown"].contains(mid) ||
            !(*stats)["shown"][mid].contains("changes") ||
            (*stats)["shown"][mid]["changes"].empty()) {
          return false;
        }
      }
      return true;
    }));
    std::this_thread::sleep_for(2s);

    std::vector<int64_t> changed_at;
    for (int i = 1; i <= kChanges; ++i) {
      for (const Window block : blocks) {
        XSetWindowBackground(display, block, kColours[i % kColours.size()]);
        XClearWindow(display, block);
      }
      XSync(display, False);
      changed_at.push_back(wall_ms());
      std::this_thread::sleep_for(kEvery);
    }
    std::this_thread::sleep_for(1s);
    const json::Value stats = json::parse(test::read_whole(dir.path() / "stats.json").value()).value();
    test::put_whole(dir.path() / "end", "");
    const auto timed = read_frame_times(dir.path() / "times.txt");
    for (int m = 0; m < 2; ++m) {
      const json::Value& changes = stats["shown"][fmt::format("d{}", m)]["changes"];
      for (size_t i = 0; i < changed_at.size(); ++i) {
        const unsigned long want = kColours[(i + 1) % kColours.size()];
        // Until the same colour is painted again.
        const size_t again = i + kColours.size();
        const int64_t until = again < changed_at.size() ? changed_at[again] : INT64_MAX;
        std::optional<int64_t> shown;
        for (const json::Value& change : changes) {
          const int64_t at = change["at"].get<int64_t>();
          if (at >= changed_at[i] && at < until && near(change["colour"], want)) {
            shown = at;
            break;
          }
        }
        if (!shown) {
          ++missed;
          continue;
        }
        const double latency = static_cast<double>(*shown - changed_at[i]);
        latencies[m].push_back(latency);
        // The first frame grabbed after the change is the one that carries it.
        const auto frame = std::find_if(timed[m].begin(), timed[m].end(), [&](const Timed& t) {
          return t.grabbed >= static_cast<double>(changed_at[i]);
        });
        std::optional<int64_t> received;
        std::optional<int64_t> presented;
        std::optional<int64_t> called;
        for (const json::Value& change : changes) {
          if (change["at"].get<int64_t>() != *shown) continue;
          auto stamp = [&](const char* key, std::optional<int64_t>& into) {
            if (change.contains(key) && change[key].is_number()) into = change[key].get<int64_t>();
          };
          stamp("received", received);
          stamp("presented", presented);
          stamp("called", called);
        }
        if (frame == timed[m].end() || frame->sent == 0 || !received) continue;
        const std::map<std::string, double> split = {
            {"capture", frame->encoded - static_cast<double>(changed_at[i])},
            {"sending", frame->sent - frame->encoded},
            {"network", static_cast<double>(*received) - frame->sent},
            {"showing", static_cast<double>(*shown - *received)},
            {"grab_wait", frame->grabbed - static_cast<double>(changed_at[i])},
            {"viewer_to_compositor", presented ? static_cast<double>(*presented - *received) : 0},
            {"viewer_to_callback", called ? static_cast<double>(*called - *received) : 0},
        };
        for (const auto& [name, ms] : split) {
          parts[name].push_back(ms);
          if (latency > 100) late[name].push_back(ms);
        }
        if (latency > 100) {
          fmt::print(
              "late change {} on d{}: {} ms = grab wait {:.0f} + encode {:.0f} + sending "
              "{:.0f} + network {:.0f} + showing {:.0f} (compositor after {:.0f}, callback "
              "after {:.0f})\n",
              i, m, latency, split.at("grab_wait"), split.at("capture") - split.at("grab_wait"),
              split.at("sending"), split.at("network"), split.at("showing"),
              split.at("viewer_to_compositor"), split.at("viewer_to_callback"));
        }
      }
    }
    for (const auto& [mid, track] : stats["tracks"].items()) {
      for (const char* key : {"jitterBufferDelay", "jitterBufferEmittedCount", "totalDecodeTime",
                              "framesDecoded", "nackCount", "pliCount", "firCount", "packetsLost",
                              "framesDropped", "totalAssemblyTime"}) {
        if (track.contains(key) && track[key].is_number())
          viewer_totals[key] += track[key].get<double>();
      }
    }
    org.live.script("81", {testserver::RelayStep::stop()});
    VEMLAR_CHECK(test::eventually([&] { return !org.live.posts("81", "stats").empty(); }));
    state.counters["path_udp"] =
        json::parse(org.live.posts("81", "stats")[0].body).value().value("path", "") == "udp";
    viewer.wait();
  }

  std::vector<double> all = latencies[0];
  all.insert(all.end(), latencies[1].begin(), latencies[1].end());
  for (int m = 0; m < 2; ++m) {
    state.counters[fmt::format("display{}_p50_ms", m)] = percentile(latencies[m], 0.5);
    state.counters[fmt::format("display{}_p95_ms", m)] = percentile(latencies[m], 0.95);
  }
  state.counters["p50_ms"] = percentile(all, 0.5);
  state.counters["p95_ms"] = percentile(all, 0.95);
  state.counters["max_ms"] = percentile(all, 1.0);
  state.counters["changes_shown"] = static_cast<double>(all.size());
  for (const auto& [name, ms] : parts) state.counters[name + "_p50_ms"] = percentile(ms, 0.5);
  state.counters["late_changes"] = static_cast<double>(late["capture"].size());
  for (const auto& [name, ms] : late) state.counters["late_" + name + "_mean_ms"] = mean(ms);
  const double emitted = viewer_totals["jitterBufferEmittedCount"];
  const double decoded = viewer_totals["framesDecoded"];
  state.counters["viewer_jitter_buffer_ms"] =
      emitted > 0 ? viewer_totals["jitterBufferDelay"] / emitted * 1000 : 0;
  state.counters["viewer_decode_ms"] =
      decoded > 0 ? viewer_totals["totalDecodeTime"] / decoded * 1000 : 0;
  state.counters["viewer_assembly_ms"] =
      decoded > 0 ? viewer_totals["totalAssemblyTime"] / decoded * 1000 : 0;
  for (const char* key : {"nackCount", "pliCount", "firCount", "packetsLost", "framesDropped"})
    state.counters[fmt::format("viewer_{}", key)] = viewer_totals[key];
  state.counters["changes_missed"] = missed;
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
  state.counters["load1"] = load;
  XCloseDisplay(display);
}
BENCHMARK(glass_to_glass)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace vemlar
