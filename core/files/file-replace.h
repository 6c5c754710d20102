// Saving a whole file so that a failed save leaves the old one.
//
// File_Replace writes the new content into a temporary sibling of the file
// (the path's symbolic links followed, so the link stays and its target is
// replaced), gives it the old file's mode and, where permitted, its owner
// (a new file: 0666 less the creation mask), syncs its data to the disk and
// renames it over the file. Readers see the old or the new content, never a
// mix, and a crash or a failed write leaves the old file as it was.
//
// Durability: a true answer means the new content and its name are on the
// disk: the sibling's data is synced before the rename and the folder
// holding the name after it, so a power cut after the call finds the new
// file. A record that vouches for other files (an installed version's
// metafile) must be saved only after their data is synced: File_Replace
// makes its own bytes durable, never those it names.
//
// Two cases cannot be replaced by a rename and are written in place (opened
// for writing, written, cut after the new content): a file with more than
// one hard link, whose other names must see the new content, and a file in
// a directory where no sibling can be created (no write right there, but
// the file itself is writable). A failure then leaves a partial file.
//
// Missing parent directories are created. Writes go through a 4096-byte
// write buffer; errors injected for tests (test::UnitTest::file_errors_)
// apply under the path being saved in both ways of writing.
//
// Threading: the function uses no shared state; two saves of one path at a
// time end with one of the two contents.
#pragma once

#include "core/streams/stream.h"

// Writes the content into `stream`; false abandons the save.
using FileReplaceWriter = bool (*)(void* user, Stream* stream);

// False when the content could not be written, synced, put in place or its
// folder synced (the writer's own false included; after a failed folder
// sync the new content is in place but may not survive a power cut); `*error` (may be null) then holds the
// platform code when one is known, else 0. Null path or writer is fatal.
bool File_Replace(const char* path, FileReplaceWriter writer, void* user, int* error);

// The same with any callable taking a Stream* and answering bool.
template <typename Write>
bool File_Replace(const char* path, Write&& write, int* error = nullptr) {
  return File_Replace(
      path, [](void* user, Stream* stream) { return (*static_cast<Write*>(user))(stream); },
      static_cast<void*>(&write), error);
}
