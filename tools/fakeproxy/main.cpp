// A stand-in for the web-filter program, for tests. It honours the command line, standard input,
// output lines, control API and auto-configuration address that the agent expects, filters
// nothing, and says what it was given in a log. Environment:
//   VEMLAR_FAKEPROXY_LOG            file to append its log lines to
//   VEMLAR_FAKEPROXY_LINES          file whose lines it prints on standard output once listening
//   VEMLAR_FAKEPROXY_ENFORCE_STATUS status that "/enforce" answers (200 unless set)
//   VEMLAR_FAKEPROXY_STATE          what "/state" answers
//   VEMLAR_FAKEPROXY_IGNORE_TERM    when set, SIGTERM is ignored
//   VEMLAR_FAKEPROXY_EXIT           when set, it ends once it has printed its lines
//   VEMLAR_FAKEPROXY_IMPOSTOR       a log file: once, another process takes the control port
//                                   first and logs what it is sent there; "{log}.done" marks it
//   VEMLAR_FAKEPROXY_IMPOSTOR_ON    "port": the impostor takes the proxy port instead
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

void log_line(const std::string& line) {
  const std::string path = environment("VEMLAR_FAKEPROXY_LOG");
  if (path.empty()) return;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string text = line + "\n";
  [[maybe_unused]] const auto written = write(fd, text.data(), text.size());
  close(fd);
}

// What it inherited, before it opens anything itself.
std::string open_descriptors() {
  std::vector<int> fds;
  for (int fd = 0; fd < 1024; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0) fds.push_back(fd);
  }
  std::string out;
  for (const int fd : fds) out += (out.empty() ? "" : " ") + std::to_string(fd);
  return out;
}

int listen_on(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

struct Request {
  std::string method;
  std::string path;
  std::string authorization;
  std::string body;
};

std::optional<Request> read_request(int fd) {
  std::string data;
  char buffer[4096];
  size_t head_end = std::string::npos;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0 || data.size() > 65536) return std::nullopt;
    data.append(buffer, static_cast<size_t>(got));
  }
  Request request;
  std::istringstream head(data.substr(0, head_end));
  std::string line;
  std::getline(head, line);
  std::istringstream first(line);
  first >> request.method >> request.path;
  size_t length = 0;
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    if (name == "authorization") request.authorization = value;
    if (name == "content-length") length = std::strtoul(value.c_str(), nullptr, 10);
  }
  request.body = data.substr(head_end + 4);
  while (request.body.size() < length) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    request.body.append(buffer, static_cast<size_t>(got));
  }
  return request;
}

void answer(int fd, int status, const std::string& body) {
  const std::string text = "HTTP/1.1 " + std::to_string(status) + " " +
                           (status == 200   ? "OK"
                            : status == 401 ? "Unauthorized"
                                            : "Other") +
                           "\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\nConnection: close\r\n\r\n" + body;
  [[maybe_unused]] const auto written = write(fd, text.data(), text.size());
}

void serve_control(int fd, const std::string& token) {
  const auto request = read_request(fd);
  if (!request) return;
  log_line("request " + request->method + " " + request->path +
           " auth=" + (request->authorization.empty() ? "-" : request->authorization) +
           " body=" + request->body);
  if (request->authorization != "Bearer " + token) return answer(fd, 401, "");
  if (request->path == "/enforce") {
    const std::string status = environment("VEMLAR_FAKEPROXY_ENFORCE_STATUS");
    return answer(fd, status.empty() ? 200 : std::atoi(status.c_str()), "");
  }
  if (request->path == "/resolver-token") return answer(fd, 200, "");
  if (request->path == "/state") return answer(fd, 200, environment("VEMLAR_FAKEPROXY_STATE"));
  answer(fd, 404, "");
}

void serve_pac(int fd, int port) {
  const auto request = read_request(fd);
  if (!request) return;
  log_line("pac " + request->path);
  if (request->path != "/proxy.pac") return answer(fd, 404, "");
  answer(fd, 200,
         "function FindProxyForURL(url, host) { return \"PROXY 127.0.0.1:" + std::to_string(port) +
             "\"; }\n");
}

// Another process, as a local program racing the child would be: it listens on the port before
// the child can and writes down every request line and header it receives.
void start_impostor(int port, const std::string& log) {
  const std::string done = log + ".done";
  if (std::filesystem::exists(done)) return;
  std::ofstream(done) << "";
  int ready[2];
  if (pipe(ready) != 0) return;
  const pid_t pid = fork();
  if (pid != 0) {
    close(ready[1]);
    char byte = 0;
    [[maybe_unused]] const auto got = read(ready[0], &byte, 1);
    close(ready[0]);
    return;
  }
  const int fd = listen_on(port);
  {
    std::ofstream(log, std::ios::app)
        << "impostor " << getpid() << (fd < 0 ? " failed" : "") << "\n";
  }
  [[maybe_unused]] const auto written = write(ready[1], "x", 1);
  close(ready[1]);
  for (;;) {
    const int client = accept(fd, nullptr, nullptr);
    if (client < 0) _exit(0);
    char buffer[4096];
    const ssize_t got = read(client, buffer, sizeof buffer);
    if (got > 0) std::ofstream(log, std::ios::app) << std::string(buffer, got) << "\n";
    close(client);
  }
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string inherited = open_descriptors();
  if (!environment("VEMLAR_FAKEPROXY_IGNORE_TERM").empty()) signal(SIGTERM, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);

  std::string arguments;
  std::map<std::string, std::string> flags;
  for (int i = 1; i < argc; ++i) {
    arguments += (i > 1 ? " " : "") + std::string(argv[i]);
    const std::string flag = argv[i];
    if (flag == "--control-token-stdin") {
      flags[flag] = "";
    } else if (flag.starts_with("--") && i + 1 < argc) {
      flags[flag] = argv[++i];
      arguments += " " + flags[flag];
    }
  }
  log_line("args " + arguments);
  log_line("fds " + inherited);
  log_line("pid " + std::to_string(getpid()) + " parent " + std::to_string(getppid()));

  std::string input;
  char c = 0;
  while (read(STDIN_FILENO, &c, 1) == 1) input += c;
  std::string shown;
  for (const char k : input) shown += k == '\n' ? std::string("\\n") : std::string(1, k);
  log_line("token " + shown);
  std::string token = input;
  if (!token.empty() && token.back() == '\n') token.pop_back();

  const int port = std::atoi(flags["--port"].c_str());
  const int control_port = std::atoi(flags["--control-port"].c_str());
  if (const std::string impostor = environment("VEMLAR_FAKEPROXY_IMPOSTOR"); !impostor.empty()) {
    start_impostor(environment("VEMLAR_FAKEPROXY_IMPOSTOR_ON") == "port" ? port : control_port,
                   impostor);
  }
  const int pac = listen_on(port);
  const int control = listen_on(control_port);
  if (pac < 0 || control < 0) {
    log_line("could not listen");
    return 2;
  }
  if (flags.contains("--ca-dir")) {
    const std::filesystem::path dir = flags["--ca-dir"];
    write_file(dir / "vemlar-ca.crt.pem", "-----BEGIN CERTIFICATE-----\nfake\n");
    write_file(dir / "vemlar-ca.expires", "2027-06-30\n");
  }
  log_line("listening");

  const std::string lines = environment("VEMLAR_FAKEPROXY_LINES");
  if (!lines.empty()) {
    std::ifstream script(lines);
    std::string line;
    while (std::getline(script, line)) std::cout << line << "\n";
    std::cout.flush();
  }
  if (!environment("VEMLAR_FAKEPROXY_EXIT").empty()) return 0;

  for (;;) {
    pollfd watched[2] = {{control, POLLIN, 0}, {pac, POLLIN, 0}};
    if (poll(watched, 2, -1) < 0) continue;
    for (const auto& one : watched) {
      if ((one.revents & POLLIN) == 0) continue;
      const int client = accept4(one.fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      if (one.fd == control) {
        serve_control(client, token);
      } else {
        serve_pac(client, port);
      }
      close(client);
    }
  }
}
