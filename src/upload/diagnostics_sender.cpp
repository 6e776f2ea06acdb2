#include "upload/diagnostics_sender.h"

#include <algorithm>
#include <span>
#include <vector>

#include "core/log.h"
#include "diagnostics/crash_evidence.h"
#include "diagnostics/diagnostics.h"
#include "upload/answers.h"

namespace vemlar::diagnostics {
namespace {

using namespace std::chrono_literals;

constexpr core::Millis kFirstWait = 20s;
constexpr core::Millis kPeriod = 300s;
constexpr size_t kReportsPerRequest = 5;

core::Task<> run_cycle(const std::filesystem::path& data_dir, upload::DeviceClient& client) {
  core::AsyncRuntime& runtime = client.runtime();
  const std::filesystem::path dir = directory(data_dir);
  const std::vector<Report> reports = co_await runtime.blocking([&] {
    still_alive(data_dir, runtime.clock());
    return pending(dir);
  });
  for (std::span<const Report> rest = reports; !rest.empty();) {
    const auto batch = rest.first(std::min(rest.size(), kReportsPerRequest));
    const upload::Result<upload::DiagnosticsAck> ack = co_await client.send_diagnostics(batch);
    if (!ack) {
      core::log("diagnostics not sent, kept for later: {}", text(ack.error()));
      co_return;
    }
    co_await runtime.blocking([&] { forget(dir, ack->accepted); });
    rest = rest.subspan(batch.size());
  }
}

}  // namespace

core::Task<> run_loop(std::filesystem::path data_dir, upload::DeviceClient client,
                      core::Notification stop) {
  for (core::Millis wait = kFirstWait;; wait = kPeriod) {
    const bool stopped = co_await core::sleep_or_stop(client.runtime().clock(), wait, stop);
    if (stopped || upload::is_signed_out(client.credential())) co_return;
    co_await run_cycle(data_dir, client);
  }
}

}  // namespace vemlar::diagnostics
