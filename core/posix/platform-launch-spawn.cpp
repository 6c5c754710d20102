// The plain road: posix_spawnp with the pipes' child ends on 0 to 2.
#include <shared_mutex>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/platform/platform-info.h"
#include "core/platform/platform-launch.h"
#include "core/posix/platform-posix.h"
#include "core/runtime/log.h"

extern char** environ;

namespace {

constexpr const char* kFunction = "Platform_ExecuteNormal";

// Frees the spawn objects on every way out, keeping errno.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  // Destroying a spawn object that was never initialised is undefined, so each flag is set only
  // after its init has succeeded.
  bool have_actions = false;
  bool have_attributes = false;
  ~SpawnSetup() {
    // Fail sets errno before this destructor runs, and the caller reads it afterwards.
    const int saved = errno;
    if (have_actions) posix_spawn_file_actions_destroy(&actions);
    if (have_attributes) posix_spawnattr_destroy(&attributes);
    errno = saved;
  }
};

// The child's descriptors: each given pipe's child end on its standard
// number, nothing else above 2. The sources are close-on-exec, so only the
// duplicates survive the exec.
int AddStreams(posix_spawn_file_actions_t* actions, PlatformPipe* const streams[3], const char* working_directory) {
  for (int number = 0; number < 3; ++number) {
    // A missing pipe adds no action: the child inherits our descriptor of that number.
    if (streams[number] == nullptr) continue;
    const int source = Platform_PipeChildDescriptor(streams[number]);
    if (const int result = posix_spawn_file_actions_adddup2(actions, source, number); result != 0) return result;
  }
  // The change of directory happens in the child only; an empty string keeps the current one.
  if (*working_directory != '\0') {
    if (const int result = posix_spawn_file_actions_addchdir_np(actions, working_directory); result != 0)
      return result;
  }
  // Must be the last action: they run in the order added, and the pipe ends being duplicated may
  // themselves be 3 or higher.
  return posix_spawn_file_actions_addclosefrom_np(actions, 3);
}

// Default dispositions for every signal (this process ignores SIGPIPE) and
// an empty mask.
int SetSignals(posix_spawnattr_t* attributes) {
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  // An exec resets caught signals but keeps ignored and blocked ones, so without this the program
  // would start with our settings.
  if (const int result = posix_spawnattr_setsigdefault(attributes, &all); result != 0) return result;
  if (const int result = posix_spawnattr_setsigmask(attributes, &none); result != 0) return result;
  // The two attributes above take effect only when their flags are set here.
  return posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

// The format must take two strings and an int, in that order. The result is false in every case,
// so a caller can log, set errno and leave in one statement.
bool Fail(const char* format, const std::string& path, int result) {
  LOG_ERROR(format, kFunction, path.c_str(), result);
  errno = result;
  return false;
}

}  // namespace

namespace core::platform {

bool ExecutePlain(const std::string& path, const std::vector<std::string>& arguments,
                  const char* working_directory, PlatformPipe* input, PlatformPipe* output, PlatformPipe* error,
                  PlatformProcess** process, const std::string* image) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  // The pointers borrow from path and arguments, which outlive the spawn; the list itself must end
  // with a null.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  SpawnSetup setup;
  int result = posix_spawn_file_actions_init(&setup.actions);
  if (result != 0) return Fail("%s failed to init file actions (%s) [LE: %d]", path, result);
  setup.have_actions = true;
  PlatformPipe* const streams[3] = {input, output, error};
  result = AddStreams(&setup.actions, streams, working_directory);
  if (result == 0) {
    result = posix_spawnattr_init(&setup.attributes);
    setup.have_attributes = result == 0;
  }
  if (result == 0) result = SetSignals(&setup.attributes);
  if (result != 0) return Fail("%s failed to configure spawn file actions (%s) [LE: %d]", path, result);

  pid_t child = 0;
  {
    // The spawn reads environ, so the lock is held shared for exactly that long.
    std::shared_lock environment(Platform_EnvironmentLock());
    // With an image, that exact file is run and PATH is not searched, yet argv[0] is still the
    // path, so the program sees its usual name. Without one, posix_spawnp searches PATH for a name
    // that has no slash.
    result = image != nullptr
                 ? posix_spawn(&child, image->c_str(), &setup.actions, &setup.attributes, argv.data(), environ)
                 : posix_spawnp(&child, path.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  }
  if (result != 0) return Fail("%s failed to execute (%s) [LE: %d]", path, result);
  *process = NewProcessRecord(child, nullptr, true);
  return true;
}

}  // namespace core::platform
