/*
 * Starts a real proxy program as a child process, and separately supplies a resolver that reports
 * a list chosen by the test. The ProxyPeer constructor picks a port, builds the arguments,
 * redirects the output and waits for the port to accept; the destructor stops and reaps the child.
 * The resolver functions share one global string, which UseOneProxy sets.
 */
#include "tests/support/proxy_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/support/nginx_peer.h"
#include "tests/support/peer_command.h"

// POSIX leaves this declaration to the program; the child is given the test's environment.
extern char** environ;

namespace test {

namespace {

bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A successful connect shows that something listens. The probe is a real connection, closed
  // without sending anything.
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

}  // namespace

ProxyPeer::ProxyPeer(Kind kind, int connect_port, const std::string& basic_auth) {
  const char* program = kind == Kind::kHttp ? "tinyproxy" : "microsocks";
  // Leaves pid_ at 0, so ok() is false and the destructor has nothing to stop.
  if (!HaveProgram(program)) return;
  port_ = FreeLoopbackPort();
  std::vector<std::string> arguments;
  if (kind == Kind::kHttp) {
    std::ofstream conf(dir_ / "tinyproxy.conf");
    conf << "Port " << port_ << "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\nLogLevel Info\n"
         << "ViaProxyName \"tarnex-test-proxy\"\n"
         << "LogFile \"" << (dir_ / "proxy.log") << "\"\n";
    if (connect_port != 0) conf << "ConnectPort " << connect_port << "\n";
    if (!basic_auth.empty()) conf << "BasicAuth " << basic_auth << "\n";
    // The -d option keeps tinyproxy in the foreground; as a daemon it would fork away and pid_
    // would no longer name the server.
    arguments = {program, "-d", "-c", dir_ / "tinyproxy.conf"};
  } else {
    arguments = {program, "-i", "127.0.0.1", "-p", std::to_string(port_)};
  }
  std::vector<char*> argv;
  // These pointers refer into the strings of arguments, which must stay unchanged until the spawn.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // tinyproxy writes proxy.log itself through LogFile, so its standard output goes elsewhere. For
  // microsocks the redirected output is the log, which lets log() read the same file for both.
  const std::string output = dir_ / (kind == Kind::kHttp ? "stdout.log" : "proxy.log");
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // Must follow the open above, since it copies descriptor 1 to standard error.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  // posix_spawnp returns an error number instead of -1, so only 0 means that a child exists.
  if (posix_spawnp(&pid, program, &actions, nullptr, argv.data(), environ) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  // Waits (bounded) until the server listens.
  for (int i = 0; i < 500 && pid_ > 0 && !Accepts(port_); ++i) {
    const timespec pause{0, 10'000'000};
    nanosleep(&pause, nullptr);
  }
}

ProxyPeer::~ProxyPeer() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // Reaps the child, so no zombie remains and the process has ended before its directory goes
  // away.
  waitpid(pid_, nullptr, 0);
}

std::string ProxyPeer::log() const {
  std::ifstream file(dir_ / "proxy.log");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

namespace {

// Shared by the whole process, so the last UseOneProxy wins. OneProxyList returns a pointer into
// this string, and setting a new list can invalidate it.
std::string g_one_proxy_list;
void* OneProxyCreate() { return &g_one_proxy_list; }
bool OneProxyStart(void*, const char*) { return true; }
bool OneProxyWait(void*, int) { return true; }
const char* OneProxyList(void*) { return g_one_proxy_list.c_str(); }
int OneProxyError(void*) { return 0; }
bool OneProxyDestroy(void** handle) {
  *handle = nullptr;
  return true;
}

}  // namespace

void UseOneProxy(const std::string& list) { g_one_proxy_list = list; }

const WebGetProxyResolver& OneProxyResolver() {
  // The entries are matched to the structure's fields by position, so their order matters. Static
  // storage keeps the returned reference valid after the call.
  static constexpr WebGetProxyResolver kResolver = {OneProxyCreate, OneProxyStart,  OneProxyWait,
                                                    OneProxyList,   OneProxyError, OneProxyDestroy};
  return kResolver;
}

}  // namespace test
