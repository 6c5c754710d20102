// The lowest file layer: stateless Platform_* functions over POSIX calls.
//
// Every function that takes a path resolves it first (Path_Resolve: a
// leading "~" is the process user's home, the path is normalised) unless its
// comment says the path is used as given. Functions answer true on success;
// the reason of a failure stays in errno for Platform_GetLastError. Null
// paths are fatal ("Pointer is NULL") except where a comment says false.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>

// File attribute bits, shared by files, paths, directory walks and
// asynchronous files. Bit 0x04 is never produced.
constexpr int kFileAttributeReadOnly = 0x01;    // no write permission for anyone
constexpr int kFileAttributeHidden = 0x02;      // the name begins with "."
constexpr int kFileAttributeExecutable = 0x08;  // all three execute bits
constexpr int kFileAttributeDirectory = 0x10;
constexpr int kFileAttributeSymLink = 0x20;     // status taken without following links

// Permission bits of Platform_Open: each grants its right to user, group
// and others before the creation mask applies (S_IRUSR | S_IWUSR gives 0666).
constexpr int kPlatformPermissionRead = S_IRUSR;
constexpr int kPlatformPermissionWrite = S_IWUSR;
constexpr int kPlatformPermissionExecute = S_IXUSR;

// Flags of Platform_MoveFileWithProgress.
constexpr int kPlatformMoveCopyAllowed = 0x1;  // a move to another volume may copy
constexpr int kPlatformMoveReplace = 0x2;      // replace an existing destination
constexpr int kPlatformMoveFlush = 0x4;        // flush the destination to disk afterwards

// Progress of a copy: bytes copied so far and in total; false stops the copy.
using PlatformProgressCallback = bool (*)(void* user, int64_t copied, int64_t total);

// One step of a file find or a process enumeration, owned by the caller.
struct PlatformFind {
  int32_t process_id = -1;         // process enumeration only
  int32_t parent_process_id = -1;  // process enumeration only
  int32_t attributes = 0;          // file find only, the bits above
  struct tm creation_time = {};    // file find only: UTC, whole seconds
  struct tm access_time = {};
  struct tm modification_time = {};
  int64_t size = 0;                // file find only
  int64_t allocated_size = 0;      // file find only: 512-byte blocks times 512
  std::string name;                // file: name within its directory; process: executable path
  std::string process_name;        // process enumeration only
  std::string search_path;         // file find only: the resolved pattern
  uint64_t device = 0;             // file find only: the entry's own device and inode
  uint64_t inode = 0;              // (links not followed), 0 when unknown
};

struct PlatformFindHandle;

// Opening and status.
// `flags` are open(2) flags. With O_CREAT an existing file is opened, not
// re-created: its mode stays and it is truncated only with O_TRUNC. A new
// file gets group write when its directory is shared (see
// Platform_CreateDirectory). `share` is ignored. -1 on failure.
int Platform_Open(const char* path, int flags, int share, int permission);
// Opens for writing in a place where another user may have planted names.
// In a folder of the effective user's that nobody else can write (no group
// or other write bit) this is openat(2) of the name with `flags` and `mode`
// (less the creation mask). In any other folder (the folder is reached
// through a descriptor, so it cannot be swapped meanwhile) the last name is
// never followed; with O_CREAT a new file is made with O_EXCL; an existing
// file is used only when fstat shows a regular file of the effective user
// with a single link, and only then truncated when `flags` has O_TRUNC; a
// FIFO never blocks the open. -1 with errno: ELOOP for a link, EPERM for a
// file of another owner, of another kind or with more links.
// Every file a process may write where it does not own the folder (logs,
// crash reports, keys, files written elevated) is opened through it.
int Platform_OpenGuarded(const char* path, int flags, int mode);
// Whether `path` is a regular file, not a link, of the effective user with
// a single link, in a folder of the effective user's that nobody else can
// write: a file nobody else can have planted or can change.
bool Platform_IsPrivateFile(const char* path);
// Makes every missing level of the directory with mode 0700 and leaves the
// last a directory, not a link, of the effective user with no group or
// other rights, removing any it has.
// False, errno kept, when a level cannot be made or the last is a link, no
// directory or another user's. For the program's own folders only: never
// for a folder the user named.
bool Platform_MakePrivateDirectory(const char* path);
bool Platform_Stat(const char* path, struct stat* status);
bool Platform_LStat(const char* path, struct stat* status);
bool Platform_FStat(int descriptor, struct stat* status);
// Whether the path exists; a dangling symbolic link exists.
bool Platform_FileExists(const char* path);
// mode bit 1 asks read, bit 2 write, 0 existence. With `nearest_directory`
// a path that is no directory is cut back to its nearest existing directory
// first; an empty remainder answers false.
bool Platform_Access(const char* path, int mode, bool nearest_directory);
// chmod of the path as given.
bool Platform_ChangeMode(void* ignored, const char* path, int mode);
// Clears the immutable and append-only inode flags where they are set.
bool Platform_EnsurePathMutable(const char* path);

// Creating, copying, moving, deleting.
// One level, mode 0777 before the creation mask. A new directory (or file of
// Platform_Open) inside a group-writable directory, or one owned by another
// user, gets group write. A null path answers false.
bool Platform_CreateDirectory(const char* path);
bool Platform_RemoveDirectory(const char* path);
// Both can be made to fail for a path through the injected file errors of
// the tests (test::UnitTest::file_errors_, write kind).
bool Platform_DeleteFile(void* ignored, const char* path);
// Deletes at once: there is no deferred deletion on this platform.
bool Platform_DeleteFileOnReboot(const char* path);
// Creates the link's missing parent directories, then the link.
bool Platform_CreateSymLink(const char* link_path, const char* target, bool ignored);
// The link's target text; empty on failure.
std::string Platform_GetSymLink(const char* link_path);
// The canonical absolute path with every link followed; empty when a
// component is missing or unreadable.
std::string Platform_GetRealPath(const char* path);
// Copies data, mode, times, extended attributes (ACLs included) and, where
// permitted, owner. A false from the callback stops the copy and removes the
// partial destination. Null paths answer false.
bool Platform_CopyFileWithProgress(const char* source, const char* destination, bool fail_if_exists, void* user,
                                   PlatformProgressCallback progress);
// Renames (atomically replacing with kPlatformMoveReplace); across volumes it
// copies only with kPlatformMoveCopyAllowed and a callback. A failed move
// leaves an existing destination as it was. Null paths answer false.
bool Platform_MoveFileWithProgress(const char* source, const char* destination, int flags, void* user,
                                   PlatformProgressCallback progress);
bool Platform_MoveFile(void* ignored, const char* source, const char* destination, int flags);

// Attributes, times, ownership, space.
// The attribute bits of the path (links not followed); 0 on failure.
bool Platform_GetFileAttributes(void* ignored, const char* path, int* attributes);
// Adds read-only (removes every write bit), hidden (a no-op: hidden is a
// name) and executable; never removes an attribute.
bool Platform_SetFileAttributes(void* ignored, const char* path, int attributes);
// UTC broken-down times; each output may be null. Creation is the birth time
// where the file system records one, else the modification time.
bool Platform_GetFileTime(const char* path, void* ignored, bool ignored_flag, struct tm* creation,
                          struct tm* access, struct tm* modification);
// UTC broken-down times; each may be null. A creation time cannot be set on
// this platform and is accepted without effect.
bool Platform_SetFileTime(const char* path, void* ignored, bool ignored_flag, const struct tm* creation,
                          const struct tm* access, const struct tm* modification);
// The path as given. "Everyone..." gives 0775, "Users..."/"Authenticated..."
// 0775; otherwise a user name becomes the owner, a group name the group.
bool Platform_SetFileGroup(const char* path, const char* name);
// Bytes available to unprivileged users below a directory path that ends
// with "/"; -1 otherwise or on failure.
int64_t Platform_GetFreeDiskSpace(const char* directory);

// The device and inode of a directory opened without following a final
// symbolic link; false when it is no directory or cannot be opened.
bool Platform_GetDirectoryIdentity(const char* path, uint64_t* device, uint64_t* inode);

// File find over one directory with a case-insensitive wildcard name. Each
// step reads its entry's status with one system call.
PlatformFindHandle* Platform_FindFirstFile(const char* pattern, PlatformFind* find);
bool Platform_FindNextFile(PlatformFindHandle* handle, PlatformFind* find);
bool Platform_FindClose(PlatformFindHandle** handle);

// Whole-file replacement (core/files/file-replace.h builds on these).
// What a replace needs to know of the file at a path, symbolic links
// followed: `target` is the file the path finally names (the path itself
// when it names nothing yet), `exists` whether it exists, and for an
// existing file its mode bits, owner, group and link count. A new file's
// mode is 0666 less the creation mask; a dangling link names the file to
// create. False when a link cannot be read or the chain loops.
struct PlatformReplaceTarget {
  std::string target;
  bool exists = false;
  int mode = 0666;
  int owner = -1;
  int group = -1;
  int links = 1;
};
bool Platform_GetReplaceTarget(const char* path, PlatformReplaceTarget* target);
// What a replacement's sibling adds to the target's name, before six random
// letters or digits: distinct enough that a sibling a killed save left
// behind can be told from the user's own files beside the target.
inline constexpr char kPlatformSiblingInfix[] = ".saving-";
// Creates a new empty file beside `target.target` (same directory, the name
// plus kPlatformSiblingInfix and six random characters) with the target's
// mode and, where the process may give them, its owner and group. The
// descriptor, or -1 with errno kept; `*sibling` is the new file's path.
int Platform_CreateSibling(const PlatformReplaceTarget& target, std::string* sibling);
// The file's data (not every piece of metadata) to the disk.
bool Platform_DataSync(int descriptor);
// The names in the directory at `path` (as given) to the disk: what makes a
// rename or a new file in it survive a power cut. True also where the file
// system cannot sync a directory (EINVAL, ENOTSUP).
bool Platform_SyncDirectory(const char* path);
// Everything written on the file system that holds the open `descriptor`
// (data, names and metadata of every file) to the disk, in one call (syncfs):
// cheaper than a sync per file where many files were written.
bool Platform_SyncFileSystem(int descriptor);
// The path of an open descriptor for the tests' recorder of durability
// calls (core/runtime/file-errors.h); empty when no recorder is set.
std::string Platform_DescriptorLabel(int descriptor);
bool Platform_CloseDescriptor(int descriptor);
// rename(2) of the paths as given: atomically replaces `destination`.
bool Platform_Rename(const char* source, const char* destination);
// Removes `path` (a file, a symbolic link or a directory tree) that lies
// strictly below the directory `root`, without ever following a symbolic
// link: every step is opened from `root` with O_NOFOLLOW, links are unlinked
// and never entered, and the walk stays on root's file system (entries on
// another one are left and make the answer false). Both paths must be
// absolute and free of "." and ".." components. False with the last error
// set when the path is outside the root, a component on the way is a link
// or not a directory, or something could not be removed.
bool Platform_RemoveTreeBelow(const char* root, const char* path);
