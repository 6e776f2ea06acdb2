#include "proxy/proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files.h"
#include "core/text.h"
#include "proxy/proxy_child.h"
#include "testing/process.h"
#include "testing/sandbox.h"

namespace vemlar::proxy {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// A listener of this process on 127.0.0.1:`port`; an invalid descriptor when it cannot be made.
core::UniqueFd listen_on_loopback(uint16_t port) {
  core::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd.get(), 1) != 0) {
    return core::UniqueFd();
  }
  return fd;
}

TEST(ProxyProgram, IsFoundOnlyAsAFileBesideTheExecutable) {
  const test::TempDir dir;
  const auto program = dir / "bin/vemlar-proxy";
  EXPECT_EQ(resolve_bin(dir / "exe"), std::nullopt);

  std::filesystem::create_symlink(dir / "bin/vemlar-agent (deleted)", dir / "exe");
  std::filesystem::create_directories(program);
  EXPECT_EQ(resolve_bin(dir / "exe"), std::nullopt);

  std::filesystem::remove(program);
  test::put_file(program, "");
  EXPECT_EQ(resolve_bin(dir / "exe"), program);
}

TEST(ProxyText, DomainsOfReportedAddresses) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://Example.COM:8443/x", "example.com"},
      {"http://user:secret@Shop.Example/path?q=1", "shop.example"},
      {"Example.COM/x", "example.com"},
      {"NO-SLASH.Example", "no-slash.example"},
      {"", ""},
      {"/only/a/path", ""},
      {"Ünï.Example/x", "Ünï.example"},  // Only ASCII letters change.
  };
  for (const auto& [url, domain] : cases) EXPECT_EQ(host_of(url), domain) << url;
}

TEST(ProxyText, OriginOfTheApiBase) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://org.example/api/vemlar", "https://org.example"},
      {"https://org.example/api/vemlar//", "https://org.example"},
      {"https://org.example/tenant/api/vemlar/", "https://org.example/tenant"},
      {"https://org.example/other/", "https://org.example/other"},
      {"/api/vemlar", ""},
      {"x/api/vem", "x/api/vem"},  // Ten characters or fewer are never shortened.
      {"http://127.0.0.1:8080/api/vemlar/api/vemlar", "http://127.0.0.1:8080/api/vemlar"},
  };
  for (const auto& [base, origin] : cases) EXPECT_EQ(origin_of(base), origin) << base;
}

TEST(ProxyText, StoredPorts) {
  const std::pair<std::string_view, std::optional<uint16_t>> cases[] = {
      {" 8123\n", 8123},       {"+8123", 8123},    {"80", std::nullopt},
      {"1023", std::nullopt},  {"1024", 1024},     {"-1", std::nullopt},
      {"70000", std::nullopt}, {"", std::nullopt}, {"81 23", std::nullopt},
      {"8123x", std::nullopt},
  };
  for (const auto& [text, port] : cases) EXPECT_EQ(stored_port(text), port) << text;
}

TEST(ProxyText, StatusLines) {
  EXPECT_EQ(status_line(500), "500 Internal Server Error");
  EXPECT_EQ(status_line(404), "404 Not Found");
  EXPECT_EQ(status_line(599), "599");
}

TEST(ProxyOutput, OnlyBlockLinesAreRead) {
  const Blocked full{
      .url = "https://a.example/", .kind = "domain", .pattern = "a.example", .publisher = "Acme"};
  const Blocked bare{.url = "a.example", .kind = "k", .pattern = "p"};
  const std::pair<std::string_view, std::optional<Blocked>> cases[] = {
      {R"({"blocked":{"url":"https://a.example/","kind":"domain","pattern":"a.example",)"
       R"("publisher":"Acme","extra":1},"other":true})",
       full},
      {R"({"blocked":{"url":"a.example","kind":"k","pattern":"p"}})", bare},
      {R"({"blocked":{"url":"a.example","kind":"k","pattern":"p","publisher":null}})", bare},
      {R"({"blocked":{"url":"a.example","kind":"k"}})", std::nullopt},
      {R"({"blocked":{"url":7,"kind":"k","pattern":"p"}})", std::nullopt},
      {R"({"listening":true})", std::nullopt},
      {"not json at all", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [line, blocked] : cases) EXPECT_EQ(read_block_line(line), blocked) << line;
}

TEST(ProxyOutput, DrainingGoesOnPastJunkAndAcrossReads) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string first = "junk\n{\"blocked\":{\"url\":\"one\",\"kind\":\"k\",\"pat";
  const std::string second =
      "tern\":\"p\"}}\n{\"other\":1}\n{\"blocked\":{\"url\":\"two\",\"kind\":"
      "\"k\",\"pattern\":\"p\"}}";  // The last has no line end.
  ASSERT_EQ(write(fds[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
  ASSERT_EQ(write(fds[1], second.data(), second.size()), static_cast<ssize_t>(second.size()));
  close(fds[1]);
  std::vector<std::string> urls;
  drain_blocks(fds[0], [&](Blocked blocked) { urls.push_back(blocked.url); });
  EXPECT_THAT(urls, ElementsAre("one", "two"));
}

TEST(ProxyPorts, ListenersThatReachLoopbackAreFoundInTheKernelTable) {
  // Port 0x1F90 is 8080.
  constexpr std::string_view kTable =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
      "timeout inode\n"
      "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000 0 111 1\n"
      "   1: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000 0 222 1\n"
      "   2: 0100007F:1F90 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000 0 333 1\n"
      "   3: 0200007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000 0 444 1\n"
      "   4: 0100007F:1F91 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000 0 555 1\n"
      "   5: broken\n";
  EXPECT_THAT(child::listening_inodes(kTable, 8080), ElementsAre(111, 222));
  EXPECT_THAT(child::listening_inodes(kTable, 8081), ElementsAre(555));

  // The IPv6 any-address reaches 127.0.0.1 unless its socket takes IPv6 only.
  constexpr std::string_view kTable6 =
      "  sl  local_address                         remote_address                        st "
      "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 00000000000000000000000000000000:1F90 00000000000000000000000000000000:0000 0A "
      "00000000:00000000 00:00000000 00000000  1000 0 666 1\n"
      "   1: 0000000000000000FFFF00000100007F:1F90 00000000000000000000000000000000:0000 0A "
      "00000000:00000000 00:00000000 00000000  1000 0 777 1\n"
      "   2: 00000000000000000000000001000000:1F90 00000000000000000000000000000000:0000 0A "
      "00000000:00000000 00:00000000 00000000  1000 0 888 1\n";
  EXPECT_THAT(child::listening_inodes(kTable6, 8080), ElementsAre(666, 777));
  EXPECT_THAT(child::listening_inodes(kTable6, 8080, {666, 888}), ElementsAre(777));
  // An IPv4 table's any-address is never taken for IPv6 only.
  EXPECT_THAT(child::listening_inodes(kTable, 8080, {222}), ElementsAre(111, 222));
}

TEST(ProxyPorts, ASocketIsTheListenersOnlyInItsOwnProcess) {
  const auto port = free_port();
  ASSERT_TRUE(port);
  EXPECT_EQ(child::listener_on(getpid(), *port), child::Listener::Nobody);
  const core::UniqueFd fd = listen_on_loopback(*port);
  ASSERT_GE(fd.get(), 0);
  EXPECT_EQ(child::listener_on(getpid(), *port), child::Listener::Ours);
  EXPECT_EQ(child::listener_on(getppid(), *port), child::Listener::Foreign);
}

// A listener on [::]:`port`, by another user where this test may switch users (it is root), else
// by a process of this user. Ends with the object.
class Ipv6Listener {
 public:
  Ipv6Listener(uint16_t port, bool v6_only) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(1);
      const int fd = socket(AF_INET6, SOCK_STREAM, 0);
      const int only = v6_only ? 1 : 0;
      sockaddr_in6 address{};
      address.sin6_family = AF_INET6;
      address.sin6_port = htons(port);
      address.sin6_addr = in6addr_any;
      if (setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only) != 0 ||
          bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
          listen(fd, 1) != 0) {
        _exit(1);
      }
      [[maybe_unused]] const auto told = write(ready[1], "x", 1);
      pause();
      _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    listening_ = pid_ > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
  }
  ~Ipv6Listener() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  [[nodiscard]] bool listening() const { return listening_; }

 private:
  pid_t pid_ = -1;
  bool listening_ = false;
};

TEST(ProxyPorts, AnIpv6OnlyListenerOnTheAnyAddressDoesNotTakeLoopback) {
  for (const bool v6_only : {true, false}) {
    SCOPED_TRACE(v6_only ? "IPv6 only" : "both");
    const auto port = free_port();
    ASSERT_TRUE(port);
    const Ipv6Listener other(*port, v6_only);
    ASSERT_TRUE(other.listening());
    EXPECT_EQ(child::listener_on(getpid(), *port),
              v6_only ? child::Listener::Nobody : child::Listener::Foreign);
    EXPECT_EQ(child::v6_only_listeners(*port).size(), v6_only ? 1U : 0U);
  }
}

// A supervisor of the stand-in program, with its log.
class ProxySupervisor : public ::testing::Test {
 protected:
  ProxySupervisor() { supervisor_.resolve_via("http://127.0.0.1:9/api/vemlar"); }

  [[nodiscard]] std::string log() const { return core::read_file(dir_ / "log").value_or(""); }
  [[nodiscard]] std::vector<std::string> lines(std::string_view prefix) const {
    std::vector<std::string> found;
    const std::string text = log();
    std::string_view rest = text;
    while (!rest.empty()) {
      const std::string_view line = core::pop_field(rest, '\n');
      if (line.starts_with(prefix)) found.emplace_back(line.substr(prefix.size()));
    }
    return found;
  }
  [[nodiscard]] bool start(const std::optional<std::filesystem::path>& policy = std::nullopt) {
    return supervisor_.ensure_running(data_, policy).has_value();
  }

  const test::TempDir dir_;
  const std::filesystem::path data_ = dir_ / "data";
  const test::ScopedEnv log_{"VEMLAR_FAKEPROXY_LOG", (dir_ / "log").string()};
  Supervisor supervisor_{
      [] { return std::filesystem::path(test::program_path("vemlar-fakeproxy")); }};
};

TEST_F(ProxySupervisor, StartsTheChildWithItsCommandLineAndToken) {
  test::put_file(data_ / "policy.json", R"({"rules":[]})");
  ASSERT_TRUE(start(data_ / "policy.json"));
  const auto endpoint = supervisor_.endpoint();
  ASSERT_TRUE(endpoint);
  EXPECT_THAT(endpoint->token, MatchesRegex("[0-9a-f]{64}"));
  const auto port = core::read_file(data_ / "proxy-port");
  ASSERT_TRUE(port);
  EXPECT_THAT(lines("args "),
              ElementsAre(fmt::format("--ca-dir {} --port {} --control-port {} "
                                      "--control-token-stdin --resolve-url http://127.0.0.1:9 "
                                      "--policy {}",
                                      data_.string(), *port, endpoint->port,
                                      (data_ / "policy.json").string())));
  EXPECT_THAT(lines("token "), ElementsAre(endpoint->token + "\\n"));
  // Only its standard three: neither this process's descriptors nor the pipes' other ends.
  EXPECT_THAT(lines("fds "), ElementsAre("0 1 2"));
  EXPECT_EQ(supervisor_.pac_url(), fmt::format("http://127.0.0.1:{}/proxy.pac", *port));
  EXPECT_FALSE(supervisor_.pac_moved());

  // A running child is left alone, even with another origin.
  const auto pid = supervisor_.child_pid();
  supervisor_.resolve_via("https://elsewhere.example/");
  ASSERT_TRUE(start());
  EXPECT_EQ(supervisor_.child_pid(), pid);
  EXPECT_EQ(lines("args ").size(), 1U);
}

TEST_F(ProxySupervisor, EnforcementCarriesTheBearerAndThenTheCredential) {
  supervisor_.sync(true);  // No child: no request.
  supervisor_.renew_resolver_token("access-1");
  ASSERT_TRUE(start());
  const auto endpoint = supervisor_.endpoint();
  ASSERT_TRUE(endpoint);
  supervisor_.sync(true);
  supervisor_.sync(false);
  const std::string auth = "auth=Bearer " + endpoint->token;
  EXPECT_THAT(lines("request "),
              ElementsAre("POST /enforce " + auth + R"( body={"enforcing":true})",
                          "POST /resolver-token " + auth + R"( body={"token":"access-1"})",
                          "POST /enforce " + auth + R"( body={"enforcing":false})",
                          "POST /resolver-token " + auth + R"( body={"token":"access-1"})"));
}

TEST_F(ProxySupervisor, ARefusedEnforcementIsPrintedAndTheCredentialStillGoes) {
  const test::ScopedEnv refuse("VEMLAR_FAKEPROXY_ENFORCE_STATUS", "500");
  ASSERT_TRUE(start());
  supervisor_.renew_resolver_token("access-2");
  ::testing::internal::CaptureStderr();
  supervisor_.sync(true);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[vemlar/proxy] could not set enforcement to true: the proxy answered 500 Internal "
            "Server Error\n");
  EXPECT_THAT(lines("request ").back(), HasSubstr(R"(body={"token":"access-2"})"));
}

TEST_F(ProxySupervisor, StateIsTheChildsTrimmedAnswer) {
  const test::ScopedEnv state("VEMLAR_FAKEPROXY_STATE", "  v=3 rules=12\n");
  auto shared = std::make_shared<Supervisor>(
      [] { return std::filesystem::path(test::program_path("vemlar-fakeproxy")); });
  EXPECT_EQ(shared->observed_tokens(), std::nullopt);
  ASSERT_TRUE(shared->ensure_running(data_, std::nullopt));
  const auto before = CURRENT.get();
  CURRENT.set(shared);
  EXPECT_EQ(shared->observed_tokens(), "v=3 rules=12");
  CURRENT.set(before);
}

TEST_F(ProxySupervisor, APolicyChangeRetiresTheChild) {
  test::put_file(data_ / "policy.json", "old");
  ASSERT_TRUE(start(data_ / "policy.json"));
  const pid_t first = *supervisor_.child_pid();
  supervisor_.retire_stale("old");
  EXPECT_EQ(supervisor_.child_pid(), first);

  EXPECT_TRUE(supervisor_.store_policy(data_, "new"));
  EXPECT_FALSE(supervisor_.store_policy(data_, "new"));
  EXPECT_FALSE(supervisor_.store_policy(data_, std::nullopt));
  supervisor_.retire_stale("new");
  EXPECT_EQ(supervisor_.child_pid(), std::nullopt);
  EXPECT_EQ(kill(first, 0), -1);  // Gone and reaped.
  ASSERT_TRUE(start(data_ / "policy.json"));
  supervisor_.retire_stale("new");
  EXPECT_NE(supervisor_.child_pid(), std::nullopt);
  // A child started without a policy remembers none, so an absent policy leaves it.
  supervisor_.retire_stale(std::nullopt);
  ASSERT_TRUE(start());
  supervisor_.retire_stale(std::nullopt);
  EXPECT_NE(supervisor_.child_pid(), std::nullopt);
}

TEST_F(ProxySupervisor, TheProxyPortIsKeptWhileItIsFree) {
  test::put_file(data_ / "proxy-port", " 8123\n");
  const auto free = free_port();
  ASSERT_TRUE(free);
  test::put_file(data_ / "proxy-port", fmt::format(" {}\n", *free));
  ASSERT_TRUE(start());
  EXPECT_THAT(lines("args ").back(), HasSubstr(fmt::format("--port {} ", *free)));
  EXPECT_FALSE(supervisor_.pac_moved());
  EXPECT_EQ(core::read_file(data_ / "proxy-port"), fmt::format(" {}\n", *free));

  // Taken while nothing runs: a new port, written back, and the move is told.
  supervisor_.stop();
  const core::UniqueFd holder = listen_on_loopback(*free);
  ASSERT_GE(holder.get(), 0);
  ASSERT_TRUE(start());
  EXPECT_TRUE(supervisor_.pac_moved());
  const auto written = core::read_file(data_ / "proxy-port");
  ASSERT_TRUE(written);
  EXPECT_NE(*written, std::to_string(*free));
  EXPECT_THAT(lines("args ").back(), HasSubstr("--port " + *written + " "));
}

TEST_F(ProxySupervisor, AStoredPortHeldOnTheIpv6AnyAddressForIpv6OnlyIsKept) {
  const auto free = free_port();
  ASSERT_TRUE(free);
  test::put_file(data_ / "proxy-port", std::to_string(*free));
  const Ipv6Listener other(*free, true);
  ASSERT_TRUE(other.listening());
  ASSERT_TRUE(start());
  EXPECT_THAT(lines("args ").back(), HasSubstr(fmt::format("--port {} ", *free)));
  EXPECT_FALSE(supervisor_.pac_moved());
  EXPECT_NE(supervisor_.pac_url(), std::nullopt);
}

TEST_F(ProxySupervisor, AStoredPortThatFailsTheCheckIsGivenUpAndTheMoveTold) {
  // Free for the bind test, then taken by another process before the child listens on it.
  const auto free = free_port();
  ASSERT_TRUE(free);
  test::put_file(data_ / "proxy-port", std::to_string(*free));
  const auto impostor_log = dir_ / "impostor";
  const test::ScopedEnv impostor("VEMLAR_FAKEPROXY_IMPOSTOR", impostor_log.string());
  const test::ScopedEnv on_port("VEMLAR_FAKEPROXY_IMPOSTOR_ON", "port");
  ASSERT_TRUE(start());
  EXPECT_TRUE(supervisor_.pac_moved());
  const auto written = core::read_file(data_ / "proxy-port");
  ASSERT_TRUE(written);
  EXPECT_NE(*written, std::to_string(*free));
  EXPECT_THAT(lines("args "), ElementsAre(HasSubstr(fmt::format("--port {} ", *free)),
                                          HasSubstr("--port " + *written + " ")));
  EXPECT_EQ(supervisor_.pac_url(), fmt::format("http://127.0.0.1:{}/proxy.pac", *written));
  const std::string seen = core::read_file(impostor_log).value_or("");
  const auto impostor_pid = core::parse_integer<pid_t>(core::trim(seen.substr(9)));
  ASSERT_TRUE(impostor_pid);
  kill(*impostor_pid, SIGKILL);
}

TEST_F(ProxySupervisor, UnusableStoredPortsAreReplacedWithoutAMove) {
  for (const std::string_view text : {"80", "-1", "70000", ""}) {
    test::put_file(data_ / "proxy-port", text);
    ASSERT_TRUE(start()) << text;
    EXPECT_FALSE(supervisor_.pac_moved()) << text;
    EXPECT_NE(core::read_file(data_ / "proxy-port"), std::string(text));
    supervisor_.stop();
  }
}

TEST_F(ProxySupervisor, AnImpostorOnAPortGetsNoSecretAndTheNextStartWorks) {
  const auto impostor_log = dir_ / "impostor";
  const test::ScopedEnv impostor("VEMLAR_FAKEPROXY_IMPOSTOR", impostor_log.string());
  supervisor_.renew_resolver_token("access-3");
  const auto failed = supervisor_.ensure_running(data_, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "the proxy's port was taken");
  EXPECT_EQ(supervisor_.endpoint(), std::nullopt);
  supervisor_.sync(true);
  EXPECT_EQ(supervisor_.pac_url(), std::nullopt);

  ASSERT_TRUE(start());
  supervisor_.sync(true);
  const std::string seen = core::read_file(impostor_log).value_or("");
  EXPECT_THAT(seen, MatchesRegex("impostor [0-9]+\n"));
  EXPECT_THAT(seen, Not(HasSubstr("Authorization")));
  EXPECT_THAT(lines("request ").back(), HasSubstr("access-3"));
  const auto impostor_pid = core::parse_integer<pid_t>(core::trim(seen.substr(9)));
  ASSERT_TRUE(impostor_pid);
  kill(*impostor_pid, SIGKILL);
}

TEST_F(ProxySupervisor, StoppingEndsEvenAChildThatIgnoresSigterm) {
  const test::ScopedEnv stubborn("VEMLAR_FAKEPROXY_IGNORE_TERM", "1");
  ASSERT_TRUE(start());
  const pid_t pid = *supervisor_.child_pid();
  supervisor_.stop();
  EXPECT_EQ(supervisor_.child_pid(), std::nullopt);
  EXPECT_EQ(kill(pid, 0), -1);
}

TEST_F(ProxySupervisor, AChildThatEndedIsReplacedAtTheNextStart) {
  const std::string blocked = R"({"blocked":{"url":"Example.COM/x","kind":"k","pattern":"p"}})";
  test::put_file(dir_ / "lines", "junk\n" + blocked + "\n");
  std::vector<Blocked> seen;
  std::mutex mutex;
  supervisor_.on_block([&](Blocked page) {
    const std::lock_guard lock(mutex);
    seen.push_back(std::move(page));
  });
  {
    const test::ScopedEnv lines_env("VEMLAR_FAKEPROXY_LINES", (dir_ / "lines").string());
    const test::ScopedEnv exits("VEMLAR_FAKEPROXY_EXIT", "1");
    // It ends before it could be checked, so that start fails; its lines were still read.
    EXPECT_FALSE(start());
  }
  ASSERT_TRUE(test::eventually([&] {
    const std::lock_guard lock(mutex);
    return seen.size() == 1;
  }));
  EXPECT_EQ(seen[0].url, "Example.COM/x");
  ASSERT_TRUE(start());
  const pid_t pid = *supervisor_.child_pid();
  kill(pid, SIGKILL);
  ASSERT_TRUE(test::eventually([&] {
    const auto stat = core::read_file(fmt::format("/proc/{}/stat", pid));
    return stat && stat->find(") Z ") != std::string::npos;
  }));
  ASSERT_TRUE(start());
  EXPECT_NE(supervisor_.child_pid(), pid);
}

}  // namespace
}  // namespace vemlar::proxy
