#include "testing/process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "core/files.h"
#include "core/panic.h"

namespace vemlar::test {
namespace {

std::vector<std::string> changed_environment(const Process::Environment& changes) {
  std::vector<std::string> variables;
  for (char** each = environ; *each != nullptr; ++each) {
    const std::string variable = *each;
    if (!changes.contains(variable.substr(0, variable.find('=')))) variables.push_back(variable);
  }
  for (const auto& [name, value] : changes) {
    if (value) variables.push_back(name + '=' + *value);
  }
  return variables;
}

std::vector<char*> null_terminated(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

int descend(int depth) {
  volatile int frame[256] = {depth};
  return depth < 0 ? 0 : descend(frame[0] + 1) + frame[1];
}

}  // namespace

std::optional<int64_t> resident_kib(pid_t pid) {
  const auto status = core::read_file("/proc/" + std::to_string(pid) + "/status", 1 << 16);
  if (!status) return std::nullopt;
  const size_t at = status->find("\nVmRSS:");
  if (at == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*status).substr(at + 7);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  int64_t kib = 0;
  size_t digits = 0;
  for (; digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9'; ++digits) {
    kib = kib * 10 + (rest[digits] - '0');
  }
  if (digits == 0) return std::nullopt;
  return kib;
}

std::vector<std::string> thread_names(pid_t pid) {
  std::vector<std::string> names;
  std::error_code error;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::string name = core::read_file(task.path() / "comm", 256).value_or("");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    names.push_back(std::move(name));
  }
  return names;
}

void overflow_stack() { descend(0); }

std::string program_path(std::string_view name) {
  return std::filesystem::read_symlink("/proc/self/exe").replace_filename(name);
}

Process::Process(const std::vector<std::string>& arguments, const Environment& environment) {
  const std::vector<std::string> variables = changed_environment(environment);
  const std::vector<char*> argv = null_terminated(arguments);
  const std::vector<char*> envp = null_terminated(variables);
  const auto input = core::open_file("/dev/null", O_RDONLY);
  const auto output = core::open_file(dir_ / "output", O_WRONLY | O_CREAT | O_APPEND);
  VEMLAR_CHECK(input && output);

  pid_ = fork();
  VEMLAR_CHECK(pid_ >= 0);
  if (pid_ > 0) return;
  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const rlimit no_core_file{0, 0};
  setrlimit(RLIMIT_CORE, &no_core_file);
  dup2(input->get(), STDIN_FILENO);
  dup2(output->get(), STDOUT_FILENO);
  dup2(output->get(), STDERR_FILENO);
  execvpe(argv[0], argv.data(), envp.data());
  _exit(127);
}

Process::~Process() {
  // Its helpers too, which might otherwise still write into a folder that is being removed.
  kill(pid_, SIGKILL);
  kill(-pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

bool Process::running() {
  // Left unreaped, so that no other process can get its id while this object may signal it.
  siginfo_t ended{};
  if (!status_ && waitid(P_PID, pid_, &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
      ended.si_pid == pid_) {
    status_ = ended.si_code == CLD_EXITED ? ended.si_status : -ended.si_status;
  }
  return !status_;
}

void Process::signal(int number) {
  if (running()) kill(pid_, number);
}

std::vector<pid_t> Process::children() const {
  std::vector<pid_t> pids;
  const std::filesystem::path threads = "/proc/" + std::to_string(pid_) + "/task";
  for (const auto& thread : std::filesystem::directory_iterator(threads)) {
    std::ifstream list(thread.path() / "children");
    for (pid_t child = 0; list >> child;) pids.push_back(child);
  }
  return pids;
}

std::optional<int> Process::wait() {
  std::ignore = eventually([this] { return !running(); });
  return status_;
}

std::string Process::output() const { return core::read_file(dir_ / "output").value_or(""); }

bool Process::wait_for_output(std::string_view text) {
  return eventually([&] { return !running() || output().contains(text); }) &&
         output().contains(text);
}

}  // namespace vemlar::test
