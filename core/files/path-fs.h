// File-system queries and changes by path.
//
// Paths are UTF-8 and follow the rules of core/files/path.h. A null path (or
// a null required output) is fatal. Optional `int* error` outputs receive 0
// or the platform error code (see core/platform/platform-error.h). Functions
// resolve their path and drop a trailing separator unless a comment says
// otherwise; failures log one DEBUG line with the path and the code.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

// File-system queries.
bool Path_Stat(const char* path, bool follow_links, struct stat* status);
// A dangling symbolic link exists.
bool Path_Exists(const char* path);
// The path itself is a directory (links not followed).
bool Path_IsDirectory(const char* path);
// The path is a directory after following links.
bool Path_DirectoryExists(const char* path);
// Does not expand "~" (only a trailing separator is removed).
bool Path_IsSymLink(const char* path);
// Links not followed; -1 when the status cannot be read.
int64_t Path_GetFileSize(const char* path);
// Seconds since 1970 UTC; a failure or a zero time gives 0 and false.
bool Path_GetCreationTime(const char* path, double* time, int* error);
bool Path_GetModifiedTime(const char* path, double* time, int* error);
bool Path_GetAttributes(const char* path, int* attributes, int* error);
// The link's target text; empty when the path is no link.
std::string Path_ReadLink(const char* path);
// The final target of a chain of links (empty after 25 links or at an empty
// target); "~" is not expanded.
std::string Path_FollowLink(const char* path);

// Changes.
// Creates the directory with every missing parent (with `names_file` the
// last component is a file name and is left out). Another process creating
// the same directory at the same time is no failure; a file in the way fails
// with the "already exists" code, and a path longer than the system takes
// (PATH_MAX) fails at once with the "name too long" code. Time and memory
// are linear in the path's length.
bool Path_CreateDirectory(const char* path, bool names_file, int* error);
bool Path_CreateSymLink(const char* link_path, const char* target, bool target_is_directory);
// A negative time fails.
bool Path_SetModifiedTime(const char* path, double time, int* error);
bool Path_SetMode(const char* path, int mode, int* error);
// The path as given; see Platform_SetFileGroup.
bool Path_SetGroup(const char* path, const char* group);
// Can add read-only, hidden and executable, never remove them.
bool Path_SetAttributes(const char* path, int attributes, int* error);
// Makes a file or directory changeable: immutable flags cleared, owner
// write added, read-only cleared.
bool Path_EnsureWritable(const char* path);

// Transfers: operations of more than one system call on a path (erasing,
// moving, renaming and copying files and trees, comparing files, measuring
// directories). Operations that retry make at most max(attempts, 1)
// attempts and wait one second (Platform_SleepMS) before each further one.
// Progress callbacks get the bytes done and in total; false stops.
using PathProgressCallback = bool (*)(void* user, int64_t done, int64_t total);

// A missing directory is empty; one that cannot be listed is not. With
// `ignore_system_files` the names ".DS_Store", "desktop.ini" and "thumbs.db"
// (any case) do not count.
bool Path_IsDirectoryEmpty(const char* path, bool ignore_system_files);
// Sums the sizes below a directory (a link counts with its own size and is
// not entered). `cancel` is read atomically before the walk and after each
// file; non-zero stops with false. `*size` holds the sum reached, also when
// stopped. A directory that cannot be listed answers false with 0.
bool Path_GetDirectorySize(const char* directory, int* cancel, int64_t* size);
// A missing file succeeds; a directory fails with error 0.
bool Path_EraseFile(const char* path, int attempts, int* error);
// Erases a tree bottom-up; a link is removed, not followed. A missing path
// succeeds with the not-found code in `*error`.
bool Path_EraseDirectory(const char* path, int attempts, int* error);
// Path_MoveFile with replace and no progress.
bool Path_RenameFile(const char* from, const char* to, int attempts, int* error);
// Moves a file, creating the target's directory. With `replace` an existing
// target is replaced by one atomic rename (a failed move keeps it). Another
// volume is reached only with a progress callback (copy, then delete). A
// missing source fails with the not-found code.
bool Path_MoveFile(const char* from, const char* to, bool replace, int attempts, int* error, void* user,
                   PathProgressCallback progress);
// Copies data, mode, times and extended attributes, creating the target's
// directory. Fewer than one attempt is fatal.
bool Path_CopyFile(const char* from, const char* to, bool fail_if_exists, int attempts, int* error, void* user,
                   PathProgressCallback progress);
// One rename of a directory: fails when the target exists or lies on another
// volume. The failing errno stays for Platform_GetLastError.
bool Path_MoveDirectory(const char* from, const char* to);
// Copies a tree (without `recursive` only the files directly inside),
// recreating links with their target text. Without `overwrite` existing
// targets are kept, with it replaced; a link in the target where the source
// holds a file or directory is never written through. Modes, times and
// attributes are copied; those of directories after their contents. An empty
// source creates nothing. The failing errno stays for Platform_GetLastError.
bool Path_CopyDirectory(const char* from, const char* to, bool overwrite, bool recursive);
// True when both contents are equal; an open or read failure answers false
// with its code.
bool Path_CompareFiles(const char* a, const char* b, int* error, void* user, PathProgressCallback progress);
