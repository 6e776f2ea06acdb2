#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.h"
#include "core/result.h"

// The proxy child as a process: starting it so that it cannot outlive the agent nor inherit its
// descriptors, ending it, and telling whose socket listens on a port.
namespace vemlar::proxy::child {

struct Started {
  pid_t pid = 0;
  core::UniqueFd input;   // Its standard input.
  core::UniqueFd output;  // Its standard output.
};

// Starts `program` with `arguments` (no shell, no search path) from one thread that lives as long
// as the process, for the child's death signal follows the thread that forked it. The error is
// the system's text.
[[nodiscard]] core::Result<Started, std::string> spawn(const std::filesystem::path& program,
                                                       const std::vector<std::string>& arguments);

// Whether the child has ended (and is reaped). A failed question counts as ended.
[[nodiscard]] bool ended(pid_t pid);
// SIGKILL, and waits.
void kill_and_wait(pid_t pid);
// SIGTERM, up to `grace` to end, then SIGKILL; waits either way.
void stop(pid_t pid, std::chrono::milliseconds grace);

enum class Listener {
  Nobody,   // Nothing listens on the port.
  Ours,     // Only sockets that the process holds listen on it.
  Foreign,  // Something else listens on it too.
};

// Who listens on a TCP port that 127.0.0.1 reaches, from the kernel's tables in `proc`.
[[nodiscard]] Listener listener_on(pid_t pid, uint16_t port,
                                   const std::filesystem::path& proc = "/proc");

// The socket inodes of listeners on `port` in a /proc/net/tcp or tcp6 table that 127.0.0.1
// reaches: the loopback address itself or any address, but not an IPv6 any-address socket whose
// inode is in `v6_only` (its IPV6_V6ONLY is set).
[[nodiscard]] std::vector<uint64_t> listening_inodes(std::string_view table, uint16_t port,
                                                     const std::set<uint64_t>& v6_only = {});

// The inodes of IPv6 TCP listeners on `port` with IPV6_V6ONLY set, of every user, as the kernel's
// socket diagnostics tell; empty when it cannot be asked.
[[nodiscard]] std::set<uint64_t> v6_only_listeners(uint16_t port);

}  // namespace vemlar::proxy::child
