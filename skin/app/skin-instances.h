// The other running instances of this program, for the application key
// "killOtherInstances": processes of this user whose executable is this
// program's file (the same path, or that path followed by " (deleted)": an
// instance started before an update replaced the file), never this process
// and never pid 1 or below. A program whose path merely contains ours (a
// copy beside it, "tarnex-old") is another program.
//
// The process list, the kill and this program's path are replaceable, for
// tests. Main thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace skin {

// One running process: its id, owner (the owner of its /proc entry) and
// executable path as the kernel reports it.
struct SkinProcess {
  int pid = 0;
  uid_t uid = 0;
  std::string path;
};

struct SkinProcessHooks {
  std::vector<SkinProcess> (*list)() = nullptr;
  bool (*kill)(int pid) = nullptr;
  std::string (*module_path)() = nullptr;
};

// Installs the hooks (a null member: the platform's); the earlier ones.
SkinProcessHooks SkinApp_SetProcessHooks(const SkinProcessHooks& hooks);

// Whether `process` is another instance of the program at `own_path` run by
// `own_uid`, this process being `own_pid`.
bool SkinApp_IsOtherInstance(const SkinProcess& process, const std::string& own_path, uid_t own_uid, int own_pid);

// Kills every other instance ("Killing process (%d)" at DEBUG each); the
// number of kills sent.
int SkinApp_KillOtherInstances();

}  // namespace skin
