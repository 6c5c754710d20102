// The local state folder beside the local metafile: the content folder's
// lock and the transition record (base/repository/repository.h says what
// each means to a run).
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "base/repository/repository-internal.h"
#include "core/data/dictionary.h"
#include "core/files/path-fs.h"
#include "core/platform/platform-file-lock.h"

namespace {

std::string Beside(Repository* self, const char* suffix) {
  const char* path = nullptr;
  if (self->config == nullptr || !Dictionary_GetStringPtrByKey(self->config, "metafile", &path) || path == nullptr)
    return "";
  return std::string(path) + suffix;
}

// One file's identity and version: a whole-file replacement gives a new
// inode, a write in place a new time or size.
std::string Identity(const std::string& path) {
  struct stat status;
  if (path.empty() || !Path_Stat(path.c_str(), false, &status)) return "-";
  char text[160];
  snprintf(text, sizeof text, "%llu:%llu:%lld:%lld.%09ld", static_cast<unsigned long long>(status.st_dev),
           static_cast<unsigned long long>(status.st_ino), static_cast<long long>(status.st_size),
           static_cast<long long>(status.st_mtim.tv_sec), status.st_mtim.tv_nsec);
  return text;
}

}  // namespace

std::string Repository_LockPath(Repository* self) { return Beside(self, kRepositoryLockSuffix); }
std::string Repository_TransitionPath(Repository* self) { return Beside(self, kRepositoryTransitionSuffix); }

std::string Repository_LocalStamp(Repository* self) {
  return Identity(Beside(self, "")) + " " + Identity(Repository_TransitionPath(self));
}

const char* Repository_InstalledId(Repository* self) {
  return self->in_transition ? nullptr : MetaFile_GetId(self->local_meta);
}

void Repository_ReleaseLock(Repository* self) {
  if (self->lock.descriptor >= 0) Repository_VerboseLog(self, "Content lock released");
  Platform_UnlockFile(&self->lock.descriptor);
  self->lock.waiting = false;
}
