// The crash handler process: an executable linking the host library,
// started with "--crashhandler" and the three descriptors of
// crash-channel-internal.h. It runs before main (a static constructor of
// this file), so whatever program links the host library (tarnex, a test, a
// benchmark) serves as its own handler without a word in its main. It holds
// the sender set-up and the latest companion parts; when the crash
// message arrives it writes "<id>.dmp" and "<id>.json", starts the sender and
// answers "done". It ends when the crashing side closes the sockets.
//
// It uses nothing of the core: the core is not started in this process.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/text/base64.h"
#include "host/linux/crash-channel-internal.h"
#include "host/linux/crash-handler-internal.h"
#include "host/linux/minidump-writer-internal.h"

extern char** environ;

namespace host::crash {
namespace {

struct SenderSetup {
  std::string directory;
  std::string program;
  std::string working_directory;
  std::vector<std::string> switches;
};

bool WriteAll(int fd, const void* data, size_t size) {
  const auto* at = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t wrote = write(fd, at, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    at += wrote;
    size -= static_cast<size_t>(wrote);
  }
  return true;
}

// A lowercase GUID from the system's random bytes, version 4.
std::string NewId() {
  uint8_t bytes[16] = {};
  if (getrandom(bytes, sizeof bytes, 0) != sizeof bytes) return {};
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

// A new file of the crash directory, readable by its owner alone; never
// through a link, never over an existing file.
bool WriteNewFile(const std::string& path, const std::string_view first, const std::string_view second = {}) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, first.data(), first.size()) && WriteAll(fd, second.data(), second.size());
  close(fd);
  return written;
}

void StartSender(const SenderSetup& setup, const std::string& id) {
  std::vector<std::string> arguments = {setup.program, "--debugfileid=crash", "--crashreport", "--crashid=" + id};
  arguments.insert(arguments.end(), setup.switches.begin(), setup.switches.end());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!setup.working_directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, setup.working_directory.c_str());
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (Spawn(setup.program.c_str(), argv.data(), &actions, true) == 0)
    std::fprintf(stderr, "crash handler: unable to start the crash report sender (%s)\n", std::strerror(errno));
  posix_spawn_file_actions_destroy(&actions);
}

// The companion's parts as the main thread last handed them.
struct Companion {
  std::string events;
  std::string crash_event;
};

// The dump, its companion and the sender for one crash.
void Report(pid_t pid, const CrashRecord& record, const SenderSetup& setup, const Companion& companion) {
  std::vector<uint8_t> dump;
  bool ptraced = false;
  Minidump_Write(pid, record, &dump, &ptraced);
  if (!ptraced) std::fprintf(stderr, "crash handler: threads could not be traced; the dump holds the faulting one\n");
  const std::string id = NewId();
  // The log folder is made only with a log file; the sender looks there.
  mkdir(setup.directory.c_str(), 0700);
  const std::string base = setup.directory + id;
  if (id.empty() || !WriteNewFile(base + ".dmp", std::string_view(reinterpret_cast<const char*>(dump.data()), dump.size()))) {
    std::fprintf(stderr, "crash handler: unable to write the crash dump in %s\n", setup.directory.c_str());
    return;
  }
  // Without a snapshot yet the crash event holds what this side knows.
  const std::string head = "[" + companion.events +
                           (companion.crash_event.empty() ? std::string("{\"event\":\"CrashDump\",\"format\":\"Native\"")
                                                          : companion.crash_event);
  const std::string tail = ",\"minidump\":\"" + core::Base64::Encode(dump, SIZE_MAX) + "\"}]";
  if (!WriteNewFile(base + ".json", head, tail))
    std::fprintf(stderr, "crash handler: unable to write the crash json in %s\n", setup.directory.c_str());
  StartSender(setup, id);
}

std::vector<std::string> SplitTexts(const std::string& payload) {
  std::vector<std::string> texts;
  size_t at = 0;
  while (at < payload.size()) {
    const size_t end = payload.find('\0', at);
    if (end == std::string::npos) break;
    texts.push_back(payload.substr(at, end - at));
    at = end + 1;
  }
  return texts;
}

// Takes the complete frames out of `buffer`.
void TakeFrames(std::string* buffer, SenderSetup* setup, Companion* companion) {
  while (buffer->size() >= sizeof(SetupHeader)) {
    SetupHeader header;
    std::memcpy(&header, buffer->data(), sizeof header);
    if (buffer->size() < sizeof header + header.length) return;
    std::string payload = buffer->substr(sizeof header, header.length);
    buffer->erase(0, sizeof header + header.length);
    if (header.kind == SetupKind::kEvents) {
      companion->events = std::move(payload);
    } else if (header.kind == SetupKind::kEventsEdit) {
      uint64_t drop = 0;
      if (payload.size() < sizeof drop) continue;
      std::memcpy(&drop, payload.data(), sizeof drop);
      companion->events.erase(0, static_cast<size_t>(std::min<uint64_t>(drop, companion->events.size())));
      companion->events.append(payload, sizeof drop);
    } else if (header.kind == SetupKind::kCrashEvent) {
      companion->crash_event = std::move(payload);
    } else if (header.kind == SetupKind::kSender) {
      std::vector<std::string> texts = SplitTexts(payload);
      if (texts.size() < 3) continue;
      setup->directory = texts[0];
      setup->program = texts[1];
      setup->working_directory = texts[2];
      setup->switches.assign(texts.begin() + 3, texts.end());
    }
  }
}

bool IsSocket(int fd) {
  struct stat info{};
  return fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

int Serve() {
  struct stat record_info{};
  if (!IsSocket(kControlFd) || !IsSocket(kSetupFd) || fstat(kRecordFd, &record_info) != 0 ||
      static_cast<size_t>(record_info.st_size) < sizeof(CrashRecord)) {
    std::fprintf(stderr, "crash handler: started without its channel\n");
    return 1;
  }
  void* mapping = mmap(nullptr, sizeof(CrashRecord), PROT_READ, MAP_SHARED, kRecordFd, 0);
  if (mapping == MAP_FAILED) return 1;
  const auto* record = static_cast<const CrashRecord*>(mapping);
  // A terminal's interrupt or hang-up reaches the whole process group: the
  // handler stays for the crash of its process and ends with it.
  signal(SIGINT, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  const pid_t parent = getppid();

  SenderSetup setup;
  Companion companion;
  std::string buffer;
  bool setup_open = true;
  for (;;) {
    pollfd fds[2] = {{kControlFd, POLLIN, 0}, {kSetupFd, static_cast<short>(setup_open ? POLLIN : 0), 0}};
    if (poll(fds, setup_open ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    if (setup_open && (fds[1].revents & (POLLIN | POLLHUP)) != 0) {
      char chunk[65536];
      const ssize_t got = read(kSetupFd, chunk, sizeof chunk);
      if (got > 0) {
        buffer.append(chunk, static_cast<size_t>(got));
        TakeFrames(&buffer, &setup, &companion);
      } else if (got == 0 || errno != EINTR) {
        setup_open = false;
      }
    }
    if ((fds[0].revents & POLLIN) != 0) {
      CrashMessage message{};
      const ssize_t got = recv(kControlFd, &message, sizeof message, 0);
      if (got == 0) return 0;
      if (got == sizeof message && message.magic == kRecordMagic && record->magic == kRecordMagic &&
          record->pid == parent) {
        Report(parent, *record, setup, companion);
        send(kControlFd, kDone, sizeof kDone, MSG_NOSIGNAL);
        return 0;
      }
    } else if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) {
      return 0;
    }
  }
}

// argv[1] of this process, from the kernel's copy of the command line.
std::string FirstArgument() {
  const int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char text[256] = {};
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return {};
  const size_t first = std::strlen(text) + 1;
  return static_cast<size_t>(got) > first ? std::string(text + first) : std::string();
}

__attribute__((constructor)) void RunAsHandler() {
  if (FirstArgument() == kHandlerSwitch) _exit(Serve());
}

}  // namespace

const char* HandlerSwitch() { return kHandlerSwitch; }

pid_t Spawn(const char* program, char* const argv[], const posix_spawn_file_actions_t* actions, bool new_session) {
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                                           (new_session ? POSIX_SPAWN_SETSID : 0)));
  pid_t pid = 0;
  const int result = posix_spawn(&pid, program, actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (result == 0) return pid;
  errno = result;
  return 0;
}

}  // namespace host::crash
