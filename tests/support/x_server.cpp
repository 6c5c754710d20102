/*
 * Starts child processes with their descriptors rearranged, and runs Xvfb on top of that. The
 * server's constructor passes the write end of a pipe as descriptor 3, where Xvfb writes the
 * display number it chose, and turns that line into ":<n>". The display name therefore stays empty
 * until the server has answered. The destructor stops and reaps the server.
 */
#include "tests/support/x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/peer_command.h"

extern char** environ;

namespace test {

pid_t Spawn(const std::vector<std::string>& argv, int* input, int* output, int keep, const char* log) {
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2 on 0, 1
  // and 3 do not carry the flag.
  if ((input != nullptr && pipe2(in, O_CLOEXEC) != 0) || (output != nullptr && pipe2(out, O_CLOEXEC) != 0)) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input != nullptr) posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  if (output != nullptr) {
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  } else if (log != nullptr) {
    posix_spawn_file_actions_addopen(&actions, 1, log, O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  if (keep >= 0) posix_spawn_file_actions_adddup2(&actions, keep, 3);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (input != nullptr) {
    close(in[0]);
    *input = in[1];
  }
  if (output != nullptr) {
    close(out[1]);
    *output = out[0];
  }
  return pid;
}

std::string ReadLine(int descriptor) {
  std::string line;
  char c;
  // The ten seconds start anew for each byte. A timeout, an error or the end of the stream returns
  // what has arrived so far.
  struct pollfd ready = {descriptor, POLLIN, 0};
  while (poll(&ready, 1, 10000) == 1 && read(descriptor, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

XServer::XServer(const char* screen, const char* log) {
  if (!test::HaveProgram("Xvfb")) return;
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return;
  // -noreset: the server would reset, dropping connections being made, each
  // time a look of the tests' leaves it without clients.
  pid_ = Spawn({"Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-nolisten", "unix", "-nolock", "-screen",
                "0", screen},
               nullptr, nullptr, ready[1], log);
  // Our write end must go before the read: only then does a server that dies early give end of
  // file instead of a full timeout.
  close(ready[1]);
  const std::string number = ReadLine(ready[0]);
  close(ready[0]);
  if (pid_ > 0 && !number.empty()) display_ = ":" + number;
}

XServer::~XServer() { Stop(pid_); }

}  // namespace test
