// DirectoryList: lists one directory entry by entry, and walks whole trees
// calling a callback for every directory and file below a root.
//
// A list is a plain object constructed in place by its owner. Entries come
// in the order the file system delivers them ("." and ".." included when
// listing; never reported by a walk); nothing is sorted. Symbolic links are
// reported as files and never followed. The attributes of an entry are taken
// without following links.
//
// A walk lists each directory level twice: subdirectories first (each
// reported, then entered in pre-order, or entered, then reported in
// post-order), then files, which a wildcard list may select. A subdirectory
// is entered only when opening it without following a final link gives the
// device and inode its listing saw, and it is not already on the descent
// (bind mounts that contain themselves). A directory that cannot be listed
// counts as empty.
//
// A null list or a list with a wrong class tag is fatal. A list belongs to
// one thread at a time and has no lock.
#pragma once

#include <cstdint>
#include <string>

#include "core/platform/platform-file.h"
#include "core/runtime/callback.h"
#include "core/runtime/printable.h"

constexpr uint32_t kDirectoryListClassTag = 0x146f58ae;

// Walk flags (default both).
constexpr int kDirectoryWalkFiles = 1;
constexpr int kDirectoryWalkDirectories = 2;
// Walk orders.
constexpr int kDirectoryWalkPreOrder = 1;
constexpr int kDirectoryWalkPostOrder = 2;

struct DirectoryList;

// Called for every reported entry with the list positioned on it (ask it
// with the accessors below), the entry's depth (0 for entries of the root)
// and its full path (directories end with a separator, files do not). For a
// directory false prunes it in pre-order; for a file false fails the walk's
// level (every file of the level is still visited).
using DirectoryWalkCallback = bool (*)(DirectoryList* list, void* user, int depth, const char* path);

// The find operations a list uses; tests replace them to make listings fail.
using DirectoryFindFirst = PlatformFindHandle* (*)(const char* pattern, PlatformFind* find);
using DirectoryFindNext = bool (*)(PlatformFindHandle* handle, PlatformFind* find);
using DirectoryFindClose = bool (*)(PlatformFindHandle** handle);

struct DirectoryList : core::Printable {
  DirectoryList();
  // Stops a running listing.
  ~DirectoryList();
  DirectoryList(const DirectoryList&) = delete;
  DirectoryList& operator=(const DirectoryList&) = delete;

  uint32_t tag = kDirectoryListClassTag;
  PlatformFindHandle* find_handle = nullptr;
  PlatformFind entry;
  std::string directory;  // empty while no listing runs
  int32_t walk_flags = kDirectoryWalkFiles | kDirectoryWalkDirectories;
  int32_t walk_order = kDirectoryWalkPreOrder;
  int32_t max_depth = -1;  // -1: no limit; else the deepest level walked
  CallbackBase walk_callback = {nullptr, nullptr};
  CallbackBase find_first = {nullptr, nullptr};
  CallbackBase find_next = {nullptr, nullptr};
  CallbackBase find_close = {nullptr, nullptr};
};

// Listing one directory.
// Starts a listing and loads its first entry. With `pattern` the path's last
// component is a case-insensitive '*' wildcard (".../*.log"); without it the
// path names a directory and must end with a separator. False when the
// directory cannot be opened or nothing matches. A running listing must be
// stopped first.
bool DirectoryList_Start(DirectoryList* list, bool pattern, const char* path);
// The next entry; false at the end.
bool DirectoryList_GetNext(DirectoryList* list);
// Closes a running listing (the close operation's answer); true when idle.
bool DirectoryList_Stop(DirectoryList* list);

// The current entry, valid after a successful Start or GetNext.
const char* DirectoryList_GetName(DirectoryList* list);
int64_t DirectoryList_GetSize(DirectoryList* list);
// Encoded times (whole seconds); creation is the birth time where known.
double DirectoryList_GetCreationTime(DirectoryList* list);
double DirectoryList_GetModifiedTime(DirectoryList* list);
bool DirectoryList_IsDirectory(DirectoryList* list);
bool DirectoryList_IsSymLink(DirectoryList* list);
bool DirectoryList_IsReadOnly(DirectoryList* list);
// A name beginning with ".".
bool DirectoryList_IsHidden(DirectoryList* list);
// The name is "." or "..".
bool DirectoryList_IsDots(DirectoryList* list);

// Walk settings; each answers true.
bool DirectoryList_SetMaxDepth(DirectoryList* list, int depth);
bool DirectoryList_SetWalkFlags(DirectoryList* list, int flags);
bool DirectoryList_SetWalkOrder(DirectoryList* list, int order);
bool DirectoryList_SetWalkCallback(DirectoryList* list, void* user, DirectoryWalkCallback callback);
// On: the walk logs its "Root - {}" line; off: it does not.
bool DirectoryList_SetVerbose(DirectoryList* list, bool on);
// Replaces the find operations of the list and of its walks' levels.
bool DirectoryList_SetFindOperations(DirectoryList* list, DirectoryFindFirst first, DirectoryFindNext next,
                                     DirectoryFindClose close);

// Walks the tree below the root. `wildcards` (';'-separated '*' patterns,
// without regard to case, or null for all) selects files only. False when a
// file callback answered false; the walk then enters no further directory of
// the levels above.
bool DirectoryList_Walk(DirectoryList* list, const char* root, const char* wildcards);
