/*
 * Lists directories through three replaceable find functions and walks directory trees with them,
 * reporting entries to a callback. A listing runs from DirectoryList_Start, which loads the first
 * match into `entry`, through DirectoryList_GetNext, which overwrites it, to DirectoryList_Stop; a
 * non-empty `directory` marks it as open. DirectoryList_Walk uses the caller's list only for its
 * settings, while each level of the tree opens a list of its own. A level handles its
 * subdirectories first and its files in a second listing. The levels share one Walk, whose chain
 * of directory identities keeps the recursion out of loops.
 */
#include "core/files/directory-list.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/core.h"
#include "core/files/path-fs.h"
#include "core/files/path.h"
#include "core/runtime/time.h"
#include "core/text/str.h"

namespace {

// The Printable level that writes every verbose line.
constexpr int kVerboseAll = 0x7ffffffe;

// The tag follows the Printable base.
DirectoryList* Self(DirectoryList* list) {
  // The offset is computed from live pointers because offsetof is only conditionally supported for
  // a type that is not standard-layout.
  CHECK_POINTER(list);
  CHECK_TAG_AT(list, reinterpret_cast<const char*>(&list->tag) - reinterpret_cast<const char*>(list),
               kDirectoryListClassTag);
  return list;
}

// The slot holds an untyped pointer, so Function must be exactly the type that was stored there;
// nothing checks it.
template <typename Function>
Function Operation(const CallbackBase& slot) {
  return reinterpret_cast<Function>(slot.function_ptr);
}

// Replaces all three together, because a handle opened by one find_first must go to the matching
// next and close functions.
void SetOperations(DirectoryList* list, DirectoryFindFirst first, DirectoryFindNext next, DirectoryFindClose close) {
  list->find_first.function_ptr = reinterpret_cast<void*>(first);
  list->find_next.function_ptr = reinterpret_cast<void*>(next);
  list->find_close.function_ptr = reinterpret_cast<void*>(close);
}

bool IsSeparator(char c) { return c == '/' || c == '\\' || c == ':'; }

using Identity = std::pair<uint64_t, uint64_t>;

struct Walk {
  DirectoryList* owner;
  // Null reports every file. The list filters files only, so directories are entered whatever
  // their names.
  const char* wildcards;
  // Device and inode of every directory from the root down to the level
  // being listed.
  std::vector<Identity> descent;
};

// Whether the subdirectory the level list is positioned on may be entered:
// it is still the directory the listing saw, and not one of its own
// ancestors.
bool MayEnter(const Walk& walk, const Identity& seen, const std::string& path, Identity* now) {
  if (!Platform_GetDirectoryIdentity(path.c_str(), &now->first, &now->second)) return false;
  // An inode of 0 means the listing supplied no identity, and the comparison is skipped. Otherwise
  // a difference shows that the path was replaced after it was listed.
  if (seen.second != 0 && *now != seen) return false;
  return std::find(walk.descent.begin(), walk.descent.end(), *now) == walk.descent.end();
}

bool WalkLevel(Walk& walk, int depth, const std::string& directory);

// Walks a subdirectory: true when it may not be entered.
bool Descend(Walk& walk, int depth, const std::string& path, const Identity& seen) {
  Identity now;
  // Answers true, so a directory that may not be entered is passed over and the walk goes on with
  // its siblings.
  if (!MayEnter(walk, seen, path, &now)) return true;
  // Pushed before and popped after the level, so descent always matches the path being walked and
  // siblings do not count as ancestors.
  walk.descent.push_back(now);
  const bool answer = WalkLevel(walk, depth, path);
  walk.descent.pop_back();
  return answer;
}

bool Report(Walk& walk, DirectoryList* level, int depth, const std::string& path) {
  void* user = nullptr;
  void* function = nullptr;
  // Without a callback each entry counts as accepted.
  if (!CallbackBase_GetReal(&walk.owner->walk_callback, &user, &function)) return true;
  return reinterpret_cast<DirectoryWalkCallback>(function)(level, user, depth, path.c_str());
}

// False means that the callback refused a file in this directory or below, and it ends the walk on
// the way up. The directory must end in a separator, since entry names are appended directly.
bool WalkLevel(Walk& walk, int depth, const std::string& directory) {
  DirectoryList* owner = walk.owner;
  // -1 means no limit. The root is depth 0, so a max_depth of 0 still reports the root's own
  // entries but enters no subdirectory.
  if (owner->max_depth != -1 && depth > owner->max_depth) return true;
  // Each level needs its own handle and entry, because the recursion happens in the middle of the
  // listing.
  DirectoryList level;
  level.find_first = owner->find_first;
  level.find_next = owner->find_next;
  level.find_close = owner->find_close;
  const bool post_order = owner->walk_order == kDirectoryWalkPostOrder;

  if (DirectoryList_Start(&level, false, directory.c_str())) {
    do {
      // In a do-while loop continue jumps to the condition, so the listing still advances.
      // Symbolic links are neither entered nor reported in this pass.
      if (DirectoryList_IsDots(&level) || !DirectoryList_IsDirectory(&level) || DirectoryList_IsSymLink(&level))
        continue;
      std::string path = directory + level.entry.name;
      Path_Fix(path, kPathFixAddTrailing);
      const Identity seen{level.entry.device, level.entry.inode};
      bool below = true;
      if (post_order) below = Descend(walk, depth + 1, path, seen);
      if (owner->walk_flags & kDirectoryWalkDirectories) {
        if (level.GetVerboseLevel() > 0) level.Log(core::Printable::Severity::kDebug, "Directory - {}", path);
        // In pre-order a false answer skips the contents of this subdirectory only; its siblings
        // still follow.
        if (!Report(walk, &level, depth, path)) continue;
      }
      if (!post_order) below = Descend(walk, depth + 1, path, seen);
      // A file was refused further down: this level stops before listing its own files and hands
      // the false upwards.
      if (!below) {
        DirectoryList_Stop(&level);
        return false;
      }
    } while (DirectoryList_GetNext(&level));
    DirectoryList_Stop(&level);
  }

  if (!(owner->walk_flags & kDirectoryWalkFiles)) return true;
  // A directory that cannot be opened counts as finished, not as refused.
  if (!DirectoryList_Start(&level, false, directory.c_str())) return true;
  bool answer = true;
  do {
    if (DirectoryList_IsDots(&level) || DirectoryList_IsDirectory(&level)) continue;
    std::string path = directory + level.entry.name;
    Path_Fix(path, kPathFixRemoveTrailing);
    if (level.GetVerboseLevel() > 0) level.Log(core::Printable::Severity::kDebug, "File - {}", path);
    // Report stands left of the &&, so the remaining files here are still reported after one is
    // refused; the false takes effect once the listing ends.
    if (walk.wildcards == nullptr || String_CompareWildcardListWithoutCase(level.entry.name.c_str(), walk.wildcards))
      answer = Report(walk, &level, depth, path) && answer;
  } while (DirectoryList_GetNext(&level));
  DirectoryList_Stop(&level);
  return answer;
}

}  // namespace

DirectoryList::DirectoryList() : core::Printable("DirectoryList", nullptr) {
  SetOperations(this, Platform_FindFirstFile, Platform_FindNextFile, Platform_FindClose);
}

DirectoryList::~DirectoryList() { DirectoryList_Stop(this); }

bool DirectoryList_Start(DirectoryList* list, bool pattern, const char* path) {
  DirectoryList* self = Self(list);
  CHECK_POINTER(path);
  std::string resolved = Path_Resolve(std::string_view(path));
  size_t cut = resolved.size();
  while (cut > 0 && !IsSeparator(resolved[cut - 1])) --cut;
  std::string search = pattern ? resolved : resolved.substr(0, cut) + "*";
  self->directory = resolved.substr(0, cut);
  self->find_handle = Operation<DirectoryFindFirst>(self->find_first)(search.c_str(), &self->entry);
  if (self->find_handle != nullptr) return true;
  // Marks the list as closed, so that Stop does not pass a null handle to find_close.
  self->directory.clear();
  return false;
}

bool DirectoryList_GetNext(DirectoryList* list) {
  DirectoryList* self = Self(list);
  return Operation<DirectoryFindNext>(self->find_next)(self->find_handle, &self->entry);
}

bool DirectoryList_Stop(DirectoryList* list) {
  DirectoryList* self = Self(list);
  // Nothing is open, so a repeated Stop, or the destructor after one, does nothing and succeeds.
  if (self->directory.empty()) return true;
  self->directory.clear();
  return Operation<DirectoryFindClose>(self->find_close)(&self->find_handle);
}

const char* DirectoryList_GetName(DirectoryList* list) { return Self(list)->entry.name.c_str(); }
int64_t DirectoryList_GetSize(DirectoryList* list) { return Self(list)->entry.size; }
double DirectoryList_GetCreationTime(DirectoryList* list) {
  return Time_ConvertGMTTmToEncoded(Self(list)->entry.creation_time);
}
double DirectoryList_GetModifiedTime(DirectoryList* list) {
  return Time_ConvertGMTTmToEncoded(Self(list)->entry.modification_time);
}
bool DirectoryList_IsDirectory(DirectoryList* list) {
  return (Self(list)->entry.attributes & kFileAttributeDirectory) != 0;
}
bool DirectoryList_IsSymLink(DirectoryList* list) { return (Self(list)->entry.attributes & kFileAttributeSymLink) != 0; }
bool DirectoryList_IsReadOnly(DirectoryList* list) {
  return (Self(list)->entry.attributes & kFileAttributeReadOnly) != 0;
}
bool DirectoryList_IsHidden(DirectoryList* list) {
  const PlatformFind& entry = Self(list)->entry;
  // A leading dot hides a name even without the attribute, so "." and ".." count as hidden too.
  return (entry.attributes & kFileAttributeHidden) != 0 || (!entry.name.empty() && entry.name[0] == '.');
}
bool DirectoryList_IsDots(DirectoryList* list) {
  const std::string& name = Self(list)->entry.name;
  return name == "." || name == "..";
}

bool DirectoryList_SetMaxDepth(DirectoryList* list, int depth) {
  Self(list)->max_depth = depth;
  return true;
}
bool DirectoryList_SetWalkFlags(DirectoryList* list, int flags) {
  Self(list)->walk_flags = flags;
  return true;
}
bool DirectoryList_SetWalkOrder(DirectoryList* list, int order) {
  Self(list)->walk_order = order;
  return true;
}
bool DirectoryList_SetWalkCallback(DirectoryList* list, void* user, DirectoryWalkCallback callback) {
  return CallbackBase_SetReal(&Self(list)->walk_callback, false, user, reinterpret_cast<void*>(callback));
}
bool DirectoryList_SetVerbose(DirectoryList* list, bool on) {
  Self(list)->SetVerboseLevel(on ? kVerboseAll : 0);
  return true;
}
bool DirectoryList_SetFindOperations(DirectoryList* list, DirectoryFindFirst first, DirectoryFindNext next,
                                     DirectoryFindClose close) {
  CHECK_POINTER(first);
  CHECK_POINTER(next);
  CHECK_POINTER(close);
  SetOperations(Self(list), first, next, close);
  return true;
}

// Returns false only when the callback refused a file; a root that cannot be listed also gives
// true.
bool DirectoryList_Walk(DirectoryList* list, const char* root, const char* wildcards) {
  DirectoryList* self = Self(list);
  CHECK_POINTER(root);
  std::string directory = Path_Resolve(std::string_view(root));
  Path_Fix(directory, kPathFixAddTrailing);
  if (self->GetVerboseLevel() > 0) self->Log(core::Printable::Severity::kDebug, "Root - {}", directory);
  Walk walk{self, wildcards, {}};
  struct stat status;
  // Puts the root at the head of the chain, so that no subdirectory leading back to it is entered.
  // If the status cannot be read, the walk runs without that entry.
  if (Path_Stat(directory.c_str(), true, &status)) walk.descent.emplace_back(status.st_dev, status.st_ino);
  return WalkLevel(walk, 0, directory);
}
