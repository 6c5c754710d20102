/*
 * Writes an nginx configuration into the peer's own directory, starts the daemon on a loopback
 * port and later stops it through its pid file. The constructor prepares the directories and calls
 * Start up to three times; each call picks a fresh port, rewrites the configuration and runs
 * nginx. The destructor acts only after a successful start. The log readers stand apart from the
 * class and poll a file until a condition on its lines holds.
 */
#include "tests/support/nginx_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

namespace test {

// Binding with port 0 makes the kernel choose an unused port, which getsockname then reports. The
// socket is closed again, so the number is not reserved for the caller. Returns 0 when any step
// fails.
int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

std::vector<std::string> AccessLogLines(const std::string& file,
                                        const std::function<bool(const std::vector<std::string>&)>& complete) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The file is read afresh each round, and the condition is asked before the clock, so even a
    // late caller gets one full look. A file that does not exist yet gives an empty list.
    if (complete(lines) || std::chrono::steady_clock::now() >= deadline) return lines;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::vector<std::string> AccessLogLines(const std::string& file, size_t count) {
  return AccessLogLines(file, [count](const std::vector<std::string>& lines) { return lines.size() >= count; });
}

NginxPeer::NginxPeer(const Options& options) {
  mkdir(root().c_str(), 0755);
  mkdir((dir_ / "tmp").c_str(), 0755);
  // Set before Start runs, which reads it to choose the listen options and the certificate lines.
  tls_ = !options.certificate.empty();
  // Another process may take the free port before nginx binds it.
  for (int attempt = 0; attempt < 3 && !running_; ++attempt) running_ = Start(options);
}

bool NginxPeer::Start(const Options& options) {
  address_ = options.address;
  port_ = FreeLoopbackPort();
  if (port_ == 0) return false;
  const std::string conf = dir_ / "nginx.conf";
  std::ostringstream text;
  // A master started as root moves its workers to an unprivileged account unless told otherwise;
  // staying root lets them read the test's directory whatever its mode.
  if (geteuid() == 0) text << "user root;\n";
  text << "worker_processes 1;\n"
       << "error_log " << (dir_ / "error.log") << ";\n"
       << "pid " << (dir_ / "nginx.pid") << ";\n"
       << "events { worker_connections 1024; }\n"
       << "http {\n"
       << "  access_log off;\n"
       << "  client_body_temp_path " << (dir_ / "tmp") << ";\n"
       << "  proxy_temp_path " << (dir_ / "tmp") << ";\n"
       << "  fastcgi_temp_path " << (dir_ / "tmp") << ";\n"
       << "  uwsgi_temp_path " << (dir_ / "tmp") << ";\n"
       << "  scgi_temp_path " << (dir_ / "tmp") << ";\n"
       << "  types { text/plain txt; application/json json; text/html html; }\n"
       << "  default_type application/octet-stream;\n"
       << "  sendfile on;\n"
       << options.http << "\n"
       << "  server {\n"
       << "    listen " << options.address << ":" << port_ << (tls_ ? " ssl" : "") << (options.http2 ? " http2" : "") << ";\n"
       << "    root " << root() << ";\n";
  if (tls_) {
    text << "    ssl_certificate " << options.certificate << ";\n"
         << "    ssl_certificate_key " << options.key << ";\n";
  }
  text << options.server << "\n  }\n}\n";
  // The temporary stream closes at the end of this statement, so the text is on disk before nginx
  // reads it.
  std::ofstream(conf) << text.str();
  const std::string command = "nginx -q -p " + dir_.path() + " -c " + conf + " 2>>" + (dir_ / "start.log");
  if (std::system(command.c_str()) != 0) {
    // A configuration error may show up on standard error before nginx opens its own log, so both
    // are kept. The text stays after a later attempt succeeds; ok() tells the outcome.
    failure_ = ReadFile(dir_ / "start.log") + ReadFile(dir_ / "error.log");
    return false;
  }
  return true;
}

namespace {

bool IsRunning(int pid) {
  // The state letter follows the process name in parentheses, and the name may itself hold a ')',
  // hence the search from the end. In "812 (nginx) S 1" the last ')' is at 10 and the state at 12.
  // Text without a ')' counts as not running.
  const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = status.rfind(')');
  return close != std::string::npos && close + 2 < status.size() && status[close + 2] != 'Z';
}

}  // namespace

NginxPeer::~NginxPeer() {
  if (!running_) return;
  const int pid = std::atoi(ReadFile(dir_ / "nginx.pid").c_str());
  // atoi gives 0 for empty text, and kill with pid 0 would signal the test's own process group.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  // The master leaves once its worker is gone (a daemon's exit leaves a
  // zombie until the system reaps it, which counts as gone). Bounded, so a
  // stuck server cannot hang the test run.
  for (int i = 0; i < 500 && IsRunning(pid); ++i) {
    const timespec pause{0, 10'000'000};
    nanosleep(&pause, nullptr);
  }
}

std::string NginxPeer::Url(const std::string& path) const {
  return std::string(tls_ ? "https" : "http") + "://" + address_ + ":" + std::to_string(port_) + path;
}

}  // namespace test
