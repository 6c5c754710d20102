// The skin file layer: the attached skin and the handle that reads one of its
// entries by relative name ("app.json", "main.json", "locale/en.json" ...).
//
// Stand-in until the skin subsystem exists: only directory skins attach (a
// skin store file is refused), and a name is read only when it stays inside
// the skin directory: names with a ".." component, absolute names, NUL and
// symbolic links anywhere below the skin root are refused, so skin content
// can never reach a file outside the skin.
//
// Every call runs on the main thread. A SkinFile is owned by whoever created
// it (SkinFile_Create, or an open entry handed out by
// skin::SkinHandler::GetResponse) and freed with SkinFile_Delete.
#pragma once

#include <cstdint>

struct SkinFile;

// Start and end of the layer; SkinFile_Remove detaches the skin. True.
bool SkinFile_Init();
bool SkinFile_Remove();

// Attaches the skin directory `path` once per process (a symbolic link is
// followed to its target). False when a skin is already attached, when the
// path does not exist or when it is not a directory.
bool SkinFile_Attach(const char* path);
bool SkinFile_IsAttached();
// The attached directory with a trailing "/"; empty when nothing is attached.
const char* SkinFile_GetAttachedPath();
// Whether the skin holds the entry `name`.
bool SkinFile_ContentExists(const char* name);

// A closed handle with one reference.
SkinFile* SkinFile_Create();
// Closes and frees the handle and clears the pointer; true when it was freed.
bool SkinFile_Delete(SkinFile** file);
// Opens the entry; false when there is none, when it cannot be read or when
// the name is refused (above). Opening an open handle is fatal.
bool SkinFile_Open(SkinFile* file, const char* name);
bool SkinFile_Close(SkinFile* file);
bool SkinFile_IsOpen(SkinFile* file);
// Reads up to `size` bytes; `*count` is the number delivered. False once the
// end is reached or on a read error.
bool SkinFile_Read(SkinFile* file, void* buffer, int size, int* count);
// whence 0 start, 1 current, 2 end.
bool SkinFile_Seek(SkinFile* file, int64_t offset, int whence);
// The size of the open entry in bytes (0 while closed).
int64_t SkinFile_GetFilesize(SkinFile* file);
// Seconds since 1970 of the entry's last change; 0 when unknown.
double SkinFile_GetModifiedDate(SkinFile* file);
// The open entry's path on disk (empty while closed).
const char* SkinFile_GetName(SkinFile* file);
