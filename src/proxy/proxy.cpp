#include "proxy/proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "core/files.h"
#include "core/log.h"
#include "core/random.h"
#include "core/text.h"
#include "core/thread.h"
#include "core/url_host.h"
#include "proxy/proxy_child.h"
#include "upload/http.h"

namespace vemlar::proxy {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kPortFile = "proxy-port";
constexpr std::string_view kPolicyFile = "policy.json";
// How long a started child has to listen on both its ports.
constexpr auto kListenPatience = 5s;

struct BlockLine {
  Blocked blocked;
  static constexpr auto json_record() {
    return json::record(json::field("blocked", &BlockLine::blocked));
  }
};

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string system_text(int error) { return std::system_category().message(error); }

template <typename... Args>
void proxy_log(fmt::format_string<Args...> format, Args&&... args) {
  core::print_line("[vemlar/proxy] " + fmt::format(format, std::forward<Args>(args)...));
}

// A listening socket on 127.0.0.1; the port the system chose for 0.
core::Result<uint16_t, std::string> bind_loopback(uint16_t port) {
  const core::UniqueFd socket_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket_fd.get() < 0) return core::fail(system_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket_fd.get(), 1) != 0) {
    return core::fail(system_text(errno));
  }
  socklen_t length = sizeof address;
  if (::getsockname(socket_fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return core::fail(system_text(errno));
  }
  return ntohs(address.sin_port);
}

std::string random_token() {
  std::array<uint8_t, 32> bytes{};
  if (!core::fill_random(bytes)) {
    for (size_t i = 0; i < bytes.size(); i += 8) {
      const uint64_t word = core::random_u64();
      for (size_t j = 0; j < 8; ++j) bytes[i + j] = static_cast<uint8_t>(word >> (8 * j));
    }
  }
  std::string out;
  for (const uint8_t byte : bytes) out += fmt::format("{:02x}", byte);
  return out;
}

// Both ports must be the child's before it gets a secret: a local process that took one first
// would otherwise receive the tokens, or serve the browser's auto-configuration.
// `reaped` tells whether the child has ended and been waited for, when it fails, and
// `proxy_port_taken` whether something else held the proxy port.
core::Result<void, std::string> await_listening(const Running& running, bool& reaped,
                                                bool& proxy_port_taken) {
  const auto until = std::chrono::steady_clock::now() + kListenPatience;
  for (;;) {
    // Asked first, so that the listeners seen afterwards are those it left behind.
    const bool ended = child::ended(running.pid);
    reaped = ended;
    const auto control = child::listener_on(running.pid, running.control_port);
    const auto proxy = child::listener_on(running.pid, running.proxy_port);
    if (control == child::Listener::Foreign || proxy == child::Listener::Foreign) {
      proxy_port_taken = proxy == child::Listener::Foreign;
      return core::fail(std::string("the proxy's port was taken"));
    }
    if (ended) return core::fail(std::string("the proxy ended at its start"));
    if (control == child::Listener::Ours && proxy == child::Listener::Ours) return {};
    if (std::chrono::steady_clock::now() >= until) {
      return core::fail(std::string("the proxy did not listen on its ports"));
    }
    std::this_thread::sleep_for(20ms);
  }
}

bool is_ours(const Running& running) {
  return child::listener_on(running.pid, running.control_port) == child::Listener::Ours;
}

struct Reply {
  std::optional<upload::http::Response> response;
};

Reply control_request(const ControlEndpoint& endpoint, upload::http::Method method,
                      std::string_view path, std::string_view body = {}) {
  auto base = upload::http::BaseUrl::parse(fmt::format("http://127.0.0.1:{}", endpoint.port));
  if (!base) return {};
  auto client = upload::http::Client::create(std::move(*base), {.total = 1s, .connect = 1s});
  if (!client) return {};
  return {client->send({.method = method, .path = path, .body = body}, endpoint.token)};
}

}  // namespace

std::optional<std::filesystem::path> resolve_bin(const std::filesystem::path& executable_link) {
  // Not canonical(), which fails once an update has replaced the running executable.
  std::error_code error;
  const auto executable = std::filesystem::read_symlink(executable_link, error);
  if (error) return std::nullopt;
  auto program = executable.parent_path() / "vemlar-proxy";
  if (!std::filesystem::is_regular_file(program, error)) return std::nullopt;
  return program;
}

std::optional<Blocked> read_block_line(std::string_view line) {
  auto read = json::read<BlockLine>(line);
  if (!read) return std::nullopt;
  return std::move(read->blocked);
}

void drain_blocks(int fd, const BlockCallback& callback) {
  const core::UniqueFd owned(fd);
  std::array<char, 8192> buffer{};
  std::string pending;
  const auto deliver = [&](std::string_view line) {
    if (auto blocked = read_block_line(line)) callback(std::move(*blocked));
  };
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending.append(buffer.data(), static_cast<size_t>(got));
    size_t start = 0;
    for (size_t end = pending.find('\n'); end != std::string::npos;
         end = pending.find('\n', start)) {
      deliver(std::string_view(pending).substr(start, end - start));
      start = end + 1;
    }
    pending.erase(0, start);
    // A line without end that outgrows any report is dropped, not kept without bound.
    if (pending.size() > 1024 * 1024) pending.clear();
  }
  if (!pending.empty()) deliver(pending);
}

std::string host_of(std::string_view url) {
  if (url.find("://") != std::string_view::npos) {
    if (auto host = core::url_host(url); host && !host->empty()) return lower_ascii(*host);
  }
  return lower_ascii(url.substr(0, url.find('/')));
}

std::string origin_of(std::string_view api_base) {
  while (api_base.ends_with('/')) api_base.remove_suffix(1);
  constexpr std::string_view kEnding = "/api/vemlar";
  if (api_base.size() > 10 && api_base.ends_with(kEnding)) {
    api_base.remove_suffix(kEnding.size());
  }
  return std::string(api_base);
}

std::optional<uint16_t> stored_port(std::string_view text) {
  const auto port = core::parse_integer<uint16_t>(core::trim(text));
  if (!port || *port < 1024) return std::nullopt;
  return port;
}

core::Result<uint16_t, std::string> free_port() { return bind_loopback(0); }

std::string status_line(uint16_t status) {
  static constexpr std::pair<uint16_t, std::string_view> kPhrases[] = {
      {400, "Bad Request"},       {401, "Unauthorized"},          {403, "Forbidden"},
      {404, "Not Found"},         {405, "Method Not Allowed"},    {408, "Request Timeout"},
      {409, "Conflict"},          {413, "Payload Too Large"},     {415, "Unsupported Media Type"},
      {429, "Too Many Requests"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
      {502, "Bad Gateway"},       {503, "Service Unavailable"},   {504, "Gateway Timeout"},
      {300, "Multiple Choices"},  {301, "Moved Permanently"},     {302, "Found"},
      {304, "Not Modified"},      {307, "Temporary Redirect"},    {308, "Permanent Redirect"},
  };
  for (const auto& [code, phrase] : kPhrases) {
    if (code == status) return fmt::format("{} {}", status, phrase);
  }
  return fmt::format("{}", status);
}

Supervisor::~Supervisor() { stop(); }

void Supervisor::publish(std::shared_ptr<Supervisor> supervisor) {
  CURRENT.update([&](std::shared_ptr<const Supervisor>& slot) {
    if (!slot) slot = std::move(supervisor);
  });
}

void Supervisor::on_block(BlockCallback callback) {
  const std::lock_guard lock(callback_mutex_);
  callback_ = std::make_shared<const BlockCallback>(std::move(callback));
}

void Supervisor::resolve_via(std::string_view api_base) {
  const std::lock_guard lock(resolve_mutex_);
  origin_ = origin_of(api_base);
}

bool Supervisor::store_policy(const std::filesystem::path& dir,
                              const std::optional<std::string>& policy) {
  if (!policy) return false;
  const auto path = dir / kPolicyFile;
  if (const auto held = core::read_file(path); held && *held == *policy) return false;
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  return core::write_file_atomically(path, *policy).has_value();
}

void Supervisor::retire_stale(const std::optional<std::string>& policy) {
  const std::lock_guard lock(running_mutex_);
  if (!running_ || running_->policy == policy) return;
  child::kill_and_wait(running_->pid);
  running_.reset();
}

void Supervisor::stop() {
  const std::lock_guard lock(running_mutex_);
  if (!running_) return;
  child::stop(running_->pid, 1s);
  running_.reset();
}

core::Result<void, std::string> Supervisor::ensure_running(
    const std::filesystem::path& dir, const std::optional<std::filesystem::path>& policy_path) {
  const std::lock_guard lock(running_mutex_);
  if (running_) {
    if (!child::ended(running_->pid)) return {};
    running_.reset();
  }
  auto started = start(dir, policy_path);
  if (!started) return core::fail(std::move(started.error()));
  running_ = std::move(*started);
  return {};
}

core::Result<Running, std::string> Supervisor::start(
    const std::filesystem::path& dir, const std::optional<std::filesystem::path>& policy_path,
    bool moved) {
  const auto program = find_program_();
  if (!program) return core::fail(std::string("no proxy binary beside the agent"));
  const auto control_port = free_port();
  if (!control_port) return core::fail(control_port.error());

  Running running{.token = random_token(), .control_port = *control_port};
  const auto stored = core::read_file(dir / kPortFile, 64);
  const auto reused = stored ? stored_port(*stored) : std::nullopt;
  if (reused && *reused != running.control_port && bind_loopback(*reused)) {
    running.proxy_port = *reused;
    running.pac_moved = moved;
  } else {
    running.pac_moved = reused.has_value();
    const auto fresh = free_port();
    if (!fresh) return core::fail(fresh.error());
    running.proxy_port = *fresh;
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    [[maybe_unused]] const auto written =
        core::write_file_atomically(dir / kPortFile, std::to_string(*fresh));
  }

  std::vector<std::string> arguments = {"--ca-dir",
                                        dir.string(),
                                        "--port",
                                        std::to_string(running.proxy_port),
                                        "--control-port",
                                        std::to_string(running.control_port),
                                        "--control-token-stdin"};
  {
    const std::lock_guard resolve(resolve_mutex_);
    if (origin_) arguments.insert(arguments.end(), {"--resolve-url", *origin_});
  }
  if (policy_path) {
    arguments.insert(arguments.end(), {"--policy", policy_path->string()});
    if (auto text = core::read_file(*policy_path)) running.policy = std::move(*text);
  }

  auto spawned = child::spawn(*program, arguments);
  if (!spawned) return core::fail(fmt::format("{}: {}", program->string(), spawned.error()));
  running.pid = spawned->pid;
  bool reaped = false;
  // Never a process that is already waited for: its number may be another's by now.
  const auto give_up = [&](std::string reason) {
    if (!reaped) child::kill_and_wait(running.pid);
    return core::fail(std::move(reason));
  };
  if (!core::write_all(spawned->input, running.token + "\n")) {
    return give_up("could not hand over the control token");
  }
  spawned->input = core::UniqueFd();

  std::shared_ptr<const BlockCallback> callback;
  {
    const std::lock_guard callbacks(callback_mutex_);
    callback = callback_;
  }
  const int output = spawned->output.release();
  auto reader = core::start_thread("vemlar-proxy-out", [output, callback] {
    drain_blocks(output, callback ? *callback : BlockCallback([](Blocked) {}));
  });
  if (!reader) {
    ::close(output);
    return give_up("could not read the proxy's output");
  }
  reader->detach();

  bool proxy_port_taken = false;
  if (auto listening = await_listening(running, reaped, proxy_port_taken); !listening) {
    auto failed = give_up(listening.error());
    // The stored port can pass the bind test on 127.0.0.1 and still be held by another program
    // (on the IPv6 any-address, say): tried again it would fail every start, so it moves.
    if (proxy_port_taken && reused == running.proxy_port) {
      const auto fresh = free_port();
      if (fresh && *fresh != running.proxy_port &&
          core::write_file_atomically(dir / kPortFile, std::to_string(*fresh))) {
        proxy_log("port {} is held by another program: moving to {}", running.proxy_port, *fresh);
        if (!moved) return start(dir, policy_path, true);
      }
    }
    return failed;
  }
  return running;
}

std::optional<Running> Supervisor::checked() const {
  std::optional<Running> running;
  {
    const std::lock_guard lock(running_mutex_);
    running = running_;
  }
  if (!running || !is_ours(*running)) return std::nullopt;
  return running;
}

std::optional<ControlEndpoint> Supervisor::endpoint() const {
  const auto running = checked();
  if (!running) return std::nullopt;
  return ControlEndpoint{running->control_port, running->token};
}

std::optional<std::string> Supervisor::pac_url() const {
  const auto running = checked();
  if (!running || child::listener_on(running->pid, running->proxy_port) != child::Listener::Ours) {
    return std::nullopt;
  }
  return fmt::format("http://127.0.0.1:{}/proxy.pac", running->proxy_port);
}

bool Supervisor::pac_moved() const {
  const std::lock_guard lock(running_mutex_);
  return running_ && running_->pac_moved;
}

std::optional<pid_t> Supervisor::child_pid() const {
  const std::lock_guard lock(running_mutex_);
  if (!running_) return std::nullopt;
  return running_->pid;
}

void Supervisor::sync(bool enforcing) {
  const auto control = endpoint();
  if (!control) return;
  const std::string_view word = enforcing ? "true" : "false";
  const std::string body = fmt::format("{{\"enforcing\":{}}}", word);
  const Reply reply = control_request(*control, upload::http::Method::Post, "enforce", body);
  if (!reply.response) {
    proxy_log("could not set enforcement to {}: HTTP client error", word);
  } else if (!reply.response->ok()) {
    proxy_log("could not set enforcement to {}: the proxy answered {}", word,
              status_line(reply.response->status));
  }
  hand_over_bearer();
}

std::optional<std::string> Supervisor::observed_tokens() const {
  if (!CURRENT.get()) return std::nullopt;
  const auto control = endpoint();
  if (!control) return std::nullopt;
  const Reply reply = control_request(*control, upload::http::Method::Get, "state");
  if (!reply.response || !reply.response->ok() || !reply.response->body ||
      !core::is_valid_utf8(*reply.response->body)) {
    return std::nullopt;
  }
  const std::string_view state = core::trim(*reply.response->body);
  if (state.empty()) return std::nullopt;
  return std::string(state);
}

void Supervisor::renew_resolver_token(std::string token) {
  {
    const std::lock_guard lock(resolve_mutex_);
    credential_ = std::move(token);
  }
  hand_over_bearer();
}

void Supervisor::hand_over_bearer() {
  std::optional<std::string> credential;
  {
    const std::lock_guard lock(resolve_mutex_);
    credential = credential_;
  }
  if (!credential) return;
  const auto control = endpoint();
  if (!control) return;
  const std::string body = json::write(json::Value{{"token", *credential}});
  const Reply reply = control_request(*control, upload::http::Method::Post, "resolver-token", body);
  if (!reply.response || !reply.response->ok()) {
    proxy_log("could not hand over the lookup credential");
  }
}

}  // namespace vemlar::proxy
