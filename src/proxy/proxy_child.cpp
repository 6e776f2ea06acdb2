#include "proxy/proxy_child.h"

#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "core/text.h"
#include "core/thread.h"

extern char** environ;

namespace vemlar::proxy::child {
namespace {

using namespace std::chrono_literals;

// The one thread that forks. It is never joined: it must outlive every child.
class Spawner {
 public:
  static Spawner& instance() {
    static auto* const spawner = new Spawner;  // Leaked on purpose: no destructor at exit.
    return *spawner;
  }

  // False when the thread could not be started.
  bool run(const std::function<void()>& job) {
    if (!started_) return false;
    std::unique_lock lock(mutex_);
    bool done = false;
    jobs_.push_back([&] {
      job();
      const std::lock_guard finished(mutex_);
      done = true;
      changed_.notify_all();
    });
    changed_.notify_all();
    changed_.wait(lock, [&] { return done; });
    return true;
  }

 private:
  Spawner() {
    auto thread = core::start_thread("vemlar-proxy", [this] {
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock lock(mutex_);
          changed_.wait(lock, [&] { return !jobs_.empty(); });
          job = std::move(jobs_.front());
          jobs_.pop_front();
        }
        job();
      }
    });
    if (thread) thread->detach();
    started_ = thread.has_value();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;
  bool started_ = false;
};

std::string system_text(int error) { return std::system_category().message(error); }

struct Pipe {
  core::UniqueFd read;
  core::UniqueFd write;
};

core::Result<Pipe, int> make_pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return core::fail(errno);
  return Pipe{core::UniqueFd(fds[0]), core::UniqueFd(fds[1])};
}

// Between fork and exec: async-signal-safe calls only.
[[noreturn]] void become_child(pid_t parent, const Pipe& input, const Pipe& output, int null_fd,
                               int report_fd, const char* program, char* const* argv) {
  const auto give_up = [report_fd] {
    const int error = errno;
    [[maybe_unused]] const auto written = write(report_fd, &error, sizeof error);
    _exit(127);
  };
  // Ends with the agent, even if it is killed; and not at all if it already has.
  if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) give_up();
  if (getppid() != parent) _exit(127);
  // The agent may block or ignore signals that the child must obey.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &plain, nullptr);

  if (dup2(input.read.get(), STDIN_FILENO) < 0 || dup2(output.write.get(), STDOUT_FILENO) < 0 ||
      dup2(null_fd, STDERR_FILENO) < 0) {
    give_up();
  }
  // Keeps the error report open past the others; exec closes it.
  const int report = fcntl(report_fd, F_DUPFD_CLOEXEC, 3);
  if (report < 0) give_up();
  // Also what a library opened without close-on-exec: the lock, the database, sockets.
  if (report > 3) close_range(3, static_cast<unsigned>(report) - 1, 0);
  close_range(static_cast<unsigned>(report) + 1, ~0U, 0);
  execve(program, argv, environ);
  const int error = errno;
  [[maybe_unused]] const auto written = write(report, &error, sizeof error);
  _exit(127);
}

core::Result<Started, std::string> spawn_here(const std::filesystem::path& program,
                                              const std::vector<std::string>& arguments) {
  std::vector<std::string> texts{program.string()};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  auto input = make_pipe();
  auto output = make_pipe();
  auto report = make_pipe();
  if (!input || !output || !report) {
    return core::fail(system_text(!input    ? input.error()
                                  : !output ? output.error()
                                            : report.error()));
  }
  const core::UniqueFd null_fd(open("/dev/null", O_RDWR | O_CLOEXEC));
  if (null_fd.get() < 0) return core::fail(system_text(errno));

  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) return core::fail(system_text(errno));
  if (pid == 0) {
    become_child(parent, *input, *output, null_fd.get(), report->write.get(), texts.front().c_str(),
                 argv.data());
  }
  report->write = core::UniqueFd();
  int error = 0;
  ssize_t got = 0;
  do {
    got = read(report->read.get(), &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof error)) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return core::fail(system_text(error));
  }
  return Started{pid, std::move(input->write), std::move(output->read)};
}

bool reap(pid_t pid, int options) {
  for (;;) {
    const pid_t got = waitpid(pid, nullptr, options);
    if (got == pid) return true;
    if (got < 0 && errno == EINTR) continue;
    return got < 0;  // Already reaped, or not ours: gone either way.
  }
}

// "0100007F:1F90" and its IPv6 forms, when the address reaches 127.0.0.1.
bool reaches_loopback(std::string_view address) {
  static constexpr std::string_view kReaching[] = {"0100007F",
                                                   "7F000001",
                                                   "00000000",
                                                   "00000000000000000000000000000000",
                                                   "0000000000000000FFFF00000100007F",
                                                   "0000000000000000FFFF000000000000"};
  for (const std::string_view reaching : kReaching) {
    if (address == reaching) return true;
  }
  return false;
}

std::set<uint64_t> socket_inodes_of(pid_t pid, const std::filesystem::path& proc) {
  std::set<uint64_t> inodes;
  std::error_code error;
  const auto fds = proc / std::to_string(pid) / "fd";
  for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    if (error) continue;
    std::string_view text = target.native();
    if (!text.starts_with("socket:[") || !text.ends_with(']')) continue;
    text.remove_prefix(8);
    text.remove_suffix(1);
    if (const auto inode = core::parse_integer<uint64_t>(text)) inodes.insert(*inode);
  }
  return inodes;
}

}  // namespace

core::Result<Started, std::string> spawn(const std::filesystem::path& program,
                                         const std::vector<std::string>& arguments) {
  std::optional<core::Result<Started, std::string>> result;
  const bool ran = Spawner::instance().run([&] { result.emplace(spawn_here(program, arguments)); });
  if (!ran) return core::fail(std::string("no thread to start it from"));
  return std::move(*result);
}

bool ended(pid_t pid) { return reap(pid, WNOHANG); }

void kill_and_wait(pid_t pid) {
  ::kill(pid, SIGKILL);
  reap(pid, 0);
}

void stop(pid_t pid, std::chrono::milliseconds grace) {
  ::kill(pid, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < until) {
    if (reap(pid, WNOHANG)) return;
    std::this_thread::sleep_for(10ms);
  }
  kill_and_wait(pid);
}

std::set<uint64_t> v6_only_listeners(uint16_t port) {
  std::set<uint64_t> inodes;
  const core::UniqueFd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (diag.get() < 0) return inodes;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  ask.request.sdiag_family = AF_INET6;
  ask.request.sdiag_protocol = IPPROTO_TCP;
  ask.request.idiag_states = 1U << TCP_LISTEN;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (TEMP_FAILURE_RETRY(::sendto(diag.get(), &ask, sizeof ask, 0,
                                  reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel)) < 0) {
    return inodes;
  }
  alignas(nlmsghdr) std::array<char, 16384> buffer{};
  for (;;) {
    const ssize_t got = TEMP_FAILURE_RETRY(::recv(diag.get(), buffer.data(), buffer.size(), 0));
    if (got <= 0) return inodes;
    auto length = static_cast<unsigned>(got);
    for (auto* message = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(message, length);
         message = NLMSG_NEXT(message, length)) {
      if (message->nlmsg_type == NLMSG_DONE || message->nlmsg_type == NLMSG_ERROR) return inodes;
      if (message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
      const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
      if (ntohs(socket->id.idiag_sport) != port) continue;
      auto rest = static_cast<unsigned>(message->nlmsg_len - NLMSG_LENGTH(sizeof *socket));
      for (auto* attribute = reinterpret_cast<const rtattr*>(socket + 1); RTA_OK(attribute, rest);
           attribute = RTA_NEXT(attribute, rest)) {
        if (attribute->rta_type == INET_DIAG_SKV6ONLY && RTA_PAYLOAD(attribute) >= 1 &&
            *static_cast<const uint8_t*>(RTA_DATA(attribute)) != 0) {
          inodes.insert(socket->idiag_inode);
        }
      }
    }
  }
}

std::vector<uint64_t> listening_inodes(std::string_view table, uint16_t port,
                                       const std::set<uint64_t>& v6_only) {
  std::vector<uint64_t> inodes;
  core::pop_field(table, '\n');  // The heading.
  while (!table.empty()) {
    std::string_view line = core::pop_field(table, '\n');
    std::vector<std::string_view> fields;
    while (fields.size() < 10) {
      const std::string_view word = core::pop_word(line);
      if (word.empty()) break;
      fields.push_back(word);
    }
    if (fields.size() < 10 || fields[3] != "0A") continue;  // Not listening.
    std::string_view local = fields[1];
    const std::string_view address = core::pop_field(local, ':');
    uint16_t local_port = 0;
    const auto [stop, error] =
        std::from_chars(local.data(), local.data() + local.size(), local_port, 16);
    if (error != std::errc{} || stop != local.data() + local.size() || local_port != port ||
        !reaches_loopback(address))
      continue;
    const auto inode = core::parse_integer<uint64_t>(fields[9]);
    if (!inode) continue;
    // An IPv6 listener on the any-address that takes IPv6 only cannot take 127.0.0.1.
    if (address.size() == 32 && v6_only.contains(*inode)) continue;
    inodes.push_back(*inode);
  }
  return inodes;
}

Listener listener_on(pid_t pid, uint16_t port, const std::filesystem::path& proc) {
  std::vector<uint64_t> listening;
  for (const char* table : {"net/tcp", "net/tcp6"}) {
    const auto text = core::read_file(proc / table, 16 * 1024 * 1024);
    if (!text) continue;
    // Asked only when there is an IPv6 table to read it into.
    const std::set<uint64_t> v6_only =
        std::string_view(table).ends_with('6') ? v6_only_listeners(port) : std::set<uint64_t>{};
    for (const uint64_t inode : listening_inodes(*text, port, v6_only)) listening.push_back(inode);
  }
  if (listening.empty()) return Listener::Nobody;
  const std::set<uint64_t> ours = socket_inodes_of(pid, proc);
  for (const uint64_t inode : listening) {
    // Inode 0 is a socket being torn down, which nobody can take requests on.
    if (inode != 0 && !ours.contains(inode)) return Listener::Foreign;
  }
  return Listener::Ours;
}

}  // namespace vemlar::proxy::child
