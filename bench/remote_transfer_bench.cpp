// File transfers over the real "control" data channel on loopback, with Debian's headless chromium
// as the viewer: a file each way through the control thread (sealed control messages, the send
// window and the acknowledgements, written to and read from disk) in MB/s, beside the same bytes
// sent as bare data-channel messages of the same size in the same run, and the ratio of the two.
// Needs a network where only loopback is up:
//   scripts/with-loopback-network build/release/bin/remote_transfer_bench
// VEMLAR_TRANSFER_BYTES sets the size of each run (32,000,000 bytes unless set).

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/files.h"
#include "remote/files.h"
#include "remote/rtc_channel.h"
#include "remote/session.h"
#include "stream/e2ee.h"
#include "stream/e2ee_labels.h"
#include "stream/publisher.h"
#include "stream/rtc/rtc.h"
#include "testing/hex.h"
#include "testing/process.h"
#include "testing/sandbox.h"
#include "viewer/harness.h"

namespace vemlar::remote {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace labels = stream::e2ee::labels;

constexpr size_t kPiece = 16'384;

// The bytes the viewer's page makes too, so that each side can check what it got.
std::vector<uint8_t> pattern(size_t from, size_t count) {
  std::vector<uint8_t> out(count);
  for (size_t i = 0; i < count; ++i) {
    const size_t at = from + i;
    out[i] = static_cast<uint8_t>((at * 7 + at / 2048) & 0xff);
  }
  return out;
}

// Waits for the viewer's file; nothing when the viewer ends or a minute passes first.
std::optional<std::string> take(const fs::path& file, test::Process& viewer,
                                std::chrono::seconds patience = 60s) {
  for (auto end = std::chrono::steady_clock::now() + patience;
       std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(10ms)) {
    if (auto text = test::read_whole(file)) return text;
    if (!viewer.running()) break;
  }
  return std::nullopt;
}

// Sends as the control thread would, coming back after 2 ms when the queue is full.
void send_paced(const stream::rtc::Control& control, std::vector<uint8_t> message) {
  while (!control.send(message)) std::this_thread::sleep_for(2ms);
}

constexpr uint64_t kAckEvery = 262'144;
constexpr uint64_t kWindow = 1'048'575;

std::optional<uint64_t> acknowledged(const std::vector<uint8_t>& message) {
  const std::string text(message.begin(), message.end());
  if (!text.starts_with("got ")) return std::nullopt;
  return std::stoull(text.substr(4));
}

void send_text(const stream::rtc::Control& control, const std::string& text) {
  send_paced(control, {text.begin(), text.end()});
}

// The bare runs, answered on this thread until the viewer asks for the files. They move the same
// pieces within the same window as a file, since the channel drops what it cannot buffer.
bool serve_bare_runs(const stream::rtc::Control& control, test::Process& viewer) {
  for (auto end = std::chrono::steady_clock::now() + 10min;
       std::chrono::steady_clock::now() < end;) {
    if (!viewer.running()) return false;
    auto message = control.next_message(100ms);
    if (!message || message->empty() || message->front() == 0) continue;
    const std::string request(message->begin(), message->end());
    if (request == "files") return true;
    if (request.starts_with("bare-down ")) {
      const uint64_t size = std::stoull(request.substr(10));
      uint64_t sent = 0;
      uint64_t acked = 0;
      while (acked < size && viewer.running()) {
        const bool open = sent < size && sent - acked <= kWindow;
        if (auto reply = control.next_message(open ? 0ms : 2ms)) {
          acked = std::max(acked, acknowledged(*reply).value_or(0));
        }
        if (!open) continue;
        const auto piece = pattern(sent, std::min<uint64_t>(kPiece, size - sent));
        std::vector<uint8_t> data(1 + piece.size(), 0);
        std::copy(piece.begin(), piece.end(), data.begin() + 1);
        send_paced(control, std::move(data));
        sent += piece.size();
      }
    } else if (request.starts_with("bare-up ")) {
      const uint64_t size = std::stoull(request.substr(8));
      uint64_t received = 0;
      uint64_t acked = 0;
      while (received < size && viewer.running()) {
        auto data = control.next_message(100ms);
        if (!data || data->empty() || data->front() != 0) continue;
        received += data->size() - 1;
        if (received - acked >= kAckEvery || received >= size) {
          acked = received;
          send_text(control, fmt::format("got {}", received));
        }
      }
    }
  }
  return false;
}

double megabytes_per_second(uint64_t bytes, double ms) {
  return ms > 0 ? static_cast<double>(bytes) / 1e6 / (ms / 1000) : 0;
}

void BM_FileTransferOverTheControlChannel(benchmark::State& state) {
  const char* asked = std::getenv("VEMLAR_TRANSFER_BYTES");
  const uint64_t size = asked != nullptr ? std::stoull(asked) : 32'000'000;
  test::TempDir dir;
  test::ScopedEnv route("VEMLAR_ROUTE_ADDRESS", "127.0.0.1:80");
  const fs::path folder = dir / "Downloads" / "Vemlar transfers";
  const fs::path picked = dir / "down.bin";
  {
    const auto bytes = pattern(0, size);
    if (!core::write_file_atomically(picked, {reinterpret_cast<const char*>(bytes.data()), size})) {
      return state.SkipWithError("cannot write the file to send");
    }
  }

  for (auto _ : state) {
    test::Process viewer(
        {"node", VEMLAR_TRANSFER_VIEWER, dir.path().string(), std::to_string(size)});
    const auto fail = [&](const std::string& why) {
      state.SkipWithError((why + "\n" + viewer.output()).c_str());
    };

    const auto viewer_key = take(dir / "viewer-key.hex", viewer);
    if (!viewer_key) return fail("no viewer key");
    auto pair = stream::e2ee::KeyPair::generate();
    auto receive =
        pair->derive(test::unhex(*viewer_key), labels::kToComputerKey, labels::kToComputerPrefix);
    auto send =
        pair->derive(test::unhex(*viewer_key), labels::kToViewerKey, labels::kToViewerPrefix);
    if (!receive || !send) return fail("no control keys");
    test::put_whole(dir / "computer-key.hex", test::hex(pair->public_point()));

    auto made = stream::rtc::offer(nullptr, {"d0"});
    if (!made) return fail("no offer: " + made.error().text);
    test::put_whole(dir / "offer.sdp", made->sdp());
    const auto answer = take(dir / "answer.sdp", viewer);
    if (!answer) return fail("no answer");
    auto accepted = stream::rtc::Offer::accept(std::move(*made), *answer);
    if (!accepted) return fail("not accepted: " + accepted.error().text);
    std::unique_ptr<stream::rtc::Publisher> publisher = std::move(*accepted);
    const stream::rtc::Control control = publisher->control();

    const auto channel_offer = take(dir / "dc-offer.sdp", viewer);
    if (!channel_offer) return fail("no channel offer");
    auto reply = control.renegotiate(*channel_offer, 5s);
    if (!reply) return fail("no channel answer: " + reply.error().text);
    test::put_whole(dir / "dc-answer.sdp", *reply);
    if (!control.open_channel(1, "control")) return fail("channel not opened");

    if (!serve_bare_runs(control, viewer)) return fail("the bare runs did not finish");

    session::Start start;
    start.channel = std::make_shared<session::ControlChannel>(control);
    start.keys = std::make_unique<stream::e2ee::ControlKeys>(*receive, *send);
    start.files.folder = folder;
    start.files.record = [](files::Direction, const std::string&, uint64_t,
                            files::RecordSlot::Sender answer) { answer.send(true); };
    start.files.pick = [picked](files::PathSlot::Sender sender) { sender.send(picked); };
    auto input = session::Input::start(std::move(start));

    const auto result_text = take(dir / "result.json", viewer, 10min);
    if (!result_text) return fail("no result");
    for (int i = 0; i < 500 && !input->ended(); ++i) std::this_thread::sleep_for(10ms);
    if (input->ended() != session::Ended::Bye) return fail("the control thread did not end by bye");
    input.reset();
    publisher.reset();

    const auto result = nlohmann::json::parse(*result_text);
    if (!result["fileDown"]["intact"].get<bool>() ||
        result["fileDown"]["announced"]["size"].get<uint64_t>() != size) {
      return fail("the file to the viewer did not arrive whole: " + *result_text);
    }
    const auto saved = core::read_file(folder / "up.bin", size + 1);
    const auto expected = pattern(0, size);
    if (result["fileUp"]["saved"] != "up.bin" || !saved ||
        *saved != std::string(expected.begin(), expected.end())) {
      return fail("the file from the viewer did not arrive whole: " + *result_text);
    }

    const double down_bare = megabytes_per_second(size, result["bareDownMs"].get<double>());
    const double down_file = megabytes_per_second(size, result["fileDown"]["ms"].get<double>());
    const double up_bare = megabytes_per_second(size, result["bareUpMs"].get<double>());
    const double up_file = megabytes_per_second(size, result["fileUp"]["ms"].get<double>());
    state.counters["bytes"] = static_cast<double>(size);
    state.counters["to_viewer_bare_MBps"] = down_bare;
    state.counters["to_viewer_file_MBps"] = down_file;
    state.counters["to_viewer_file_to_bare"] = down_bare > 0 ? down_file / down_bare : 0;
    state.counters["to_computer_bare_MBps"] = up_bare;
    state.counters["to_computer_file_MBps"] = up_file;
    state.counters["to_computer_file_to_bare"] = up_bare > 0 ? up_file / up_bare : 0;
  }

  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
  state.counters["load1"] = load;
}
BENCHMARK(BM_FileTransferOverTheControlChannel)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace vemlar::remote
