// Stand-ins for the file transfers the script classes use (erase, rename,
// copy, emptiness), with the signatures of the transfer layer's own
// declarations; this folder goes when that layer arrives.
// One attempt each: the script classes ask for no more.
#pragma once

#include <cstdint>

using PathProgressCallback = bool (*)(void* user, int64_t done, int64_t total);

// A missing directory is empty; with `ignore_system_files` the names
// ".DS_Store", "desktop.ini" and "thumbs.db" (any case) do not count.
bool Path_IsDirectoryEmpty(const char* path, bool ignore_system_files);
// A missing file succeeds; a directory fails with error 0.
bool Path_EraseFile(const char* path, int attempts, int* error);
// Erases a tree bottom-up; a link is removed, not followed.
bool Path_EraseDirectory(const char* path, int attempts, int* error);
bool Path_RenameFile(const char* from, const char* to, int attempts, int* error);
bool Path_CopyFile(const char* from, const char* to, bool fail_if_exists, int attempts, int* error, void* user,
                   PathProgressCallback progress);
