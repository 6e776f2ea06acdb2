#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "core/shared.h"

// The web-filter proxy child "vemlar-proxy": the agent starts it, keeps its ports, hands it its
// secrets over loopback and reads the blocked pages it reports. The filtering itself is the
// child's.
namespace vemlar::proxy {

// The web-filter program "vemlar-proxy" beside the executable that the link points to; nothing
// when it is not installed.
[[nodiscard]] std::optional<std::filesystem::path> resolve_bin(
    const std::filesystem::path& executable_link = "/proc/self/exe");

// Where the running proxy child takes requests on its loopback control API.
struct ControlEndpoint {
  uint16_t port = 0;
  std::string token;  // A secret.
};

// One blocked page as the child reports it.
struct Blocked {
  std::string url;
  std::string kind;
  std::string pattern;
  std::optional<std::string> publisher = {};

  static constexpr auto json_record() {
    return json::record(json::field("url", &Blocked::url), json::field("kind", &Blocked::kind),
                        json::field("pattern", &Blocked::pattern),
                        json::field("publisher", &Blocked::publisher));
  }
  bool operator==(const Blocked&) const = default;
};

using BlockCallback = std::function<void(Blocked)>;

// A line of the child's output that reports a blocked page; nothing for any other line.
[[nodiscard]] std::optional<Blocked> read_block_line(std::string_view line);

// Reads the child's output to its end, a line at a time, and closes it. Runs on its own thread.
void drain_blocks(int fd, const BlockCallback& callback);

// The domain of a reported address: the host of a URL, or of scheme-less text the part before
// the first "/"; lower-cased either way.
[[nodiscard]] std::string host_of(std::string_view url);

// The server origin that the child looks things up at, from the API base address.
[[nodiscard]] std::string origin_of(std::string_view api_base);

// The port that "proxy-port" names, when it is one the child may use (1024 and above).
[[nodiscard]] std::optional<uint16_t> stored_port(std::string_view text);

// A TCP port on 127.0.0.1 that nobody listens on now.
[[nodiscard]] core::Result<uint16_t, std::string> free_port();

// "500 Internal Server Error".
[[nodiscard]] std::string status_line(uint16_t status);

// The started child and what it was started with.
struct Running {
  pid_t pid = 0;
  std::optional<std::string> policy;  // What "policy.json" held at the start.
  std::string token;
  uint16_t control_port = 0;
  uint16_t proxy_port = 0;
  bool pac_moved = false;
};

// The supervisor of the proxy child; one per process, shared. Thread-safe. Every operation that
// talks to the child blocks for up to a second a request: call it from the blocking pool.
class Supervisor {
 public:
  using FindProgram = std::function<std::optional<std::filesystem::path>()>;
  explicit Supervisor(FindProgram find_program = [] { return resolve_bin(); })
      : find_program_(std::move(find_program)) {}
  // Stops the child.
  virtual ~Supervisor();
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // Whether the program it starts is installed.
  [[nodiscard]] bool installed() const { return find_program_().has_value(); }

  // Into CURRENT, unless one is there already.
  static void publish(std::shared_ptr<Supervisor> supervisor);

  // A child started later hands its blocked pages to it, on a thread of its own.
  void on_block(BlockCallback callback);
  void resolve_via(std::string_view api_base);

  // Writes "policy.json" when the text differs from it. Whether it wrote.
  bool store_policy(const std::filesystem::path& dir, const std::optional<std::string>& policy);
  // Stops a child that was started with another policy.
  void retire_stale(const std::optional<std::string>& policy);
  // Starts the child unless it runs. The error is a line for the log.
  [[nodiscard]] core::Result<void, std::string> ensure_running(
      const std::filesystem::path& dir, const std::optional<std::filesystem::path>& policy_path);
  // Ends the child: SIGTERM, a second's grace, SIGKILL, and waits for it.
  void stop();

  // Nothing while no child runs, or when its control port is no longer the child's.
  [[nodiscard]] virtual std::optional<ControlEndpoint> endpoint() const;
  [[nodiscard]] std::optional<std::string> pac_url() const;
  [[nodiscard]] bool pac_moved() const;

  // Tells the running child whether to filter, then hands it the lookup credential.
  void sync(bool enforcing);
  // The child's own account of its policy, trimmed.
  [[nodiscard]] std::optional<std::string> observed_tokens() const;
  void renew_resolver_token(std::string token);
  void hand_over_bearer();

  // For tests: the recorded child.
  [[nodiscard]] std::optional<pid_t> child_pid() const;

 private:
  // `moved`: the stored port was given up on an attempt just before, which the flag tells.
  [[nodiscard]] core::Result<Running, std::string> start(
      const std::filesystem::path& dir, const std::optional<std::filesystem::path>& policy_path,
      bool moved = false);
  [[nodiscard]] std::optional<Running> checked() const;

  const FindProgram find_program_;
  mutable std::mutex running_mutex_;
  std::optional<Running> running_;
  mutable std::mutex resolve_mutex_;
  std::optional<std::string> origin_;
  std::optional<std::string> credential_;  // A secret.
  mutable std::mutex callback_mutex_;
  std::shared_ptr<const BlockCallback> callback_;
};

// Empty until the runtime publishes the supervisor.
inline core::Shared<std::shared_ptr<const Supervisor>> CURRENT;

}  // namespace vemlar::proxy
