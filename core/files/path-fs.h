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
// with the "already exists" code.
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
