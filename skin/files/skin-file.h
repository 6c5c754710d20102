// The skin file layer: the attached skin and the handle that reads one of its
// entries by relative name ("app.json", "main.json", "locale/en.json" ...).
//
// A skin attaches once per process from a directory, from a file holding a
// skin store (skin/files/skin-store.h: a program file's ".skinstore"
// section, a PE file's tail, or a store file) or from a plain zip file. A
// zip image is read into memory once; every open makes a new reader over
// that buffer and nothing is copied per request.
//
// Names: separators may be '/' or '\\'; empty and "." parts are dropped. A
// name with a ".." part, a leading separator or a NUL is refused by every
// call, in both sources. In a directory a name is opened from the root's
// descriptor and links are followed only while they stay below the root;
// only regular files open. In a zip the entry is found without regard to
// case; directory, link and encrypted entries do not open.
//
// Raw mode (SkinFile_SetReadRaw before opening) hands a deflated zip entry
// out unchanged, framed as one gzip member (10-byte header, the stored bytes,
// 8-byte trailer), so a server can send it with "Content-Encoding: gzip".
//
// Every call runs on the main thread. A SkinFile is created with one
// reference (SkinFile_Create) and freed by its last SkinFile_Delete. A null
// or foreign handle is fatal.
#pragma once

#include <cstdint>
#include <string>

struct SkinFile;
struct Stream;

constexpr unsigned kSkinFileClassTag = 0xe5e0fcce;

// Start and end of the layer; SkinFile_Remove detaches the skin and frees the
// zip image. True.
bool SkinFile_Init();
bool SkinFile_Remove();

// Attaches `path` once per process (a symbolic link is followed to its
// target): a directory, or a file whose skin store decrypts to a zip, or a
// file that opens as a zip itself. False when a skin is already attached,
// when the path does not exist or holds no usable skin.
bool SkinFile_Attach(const char* path);
bool SkinFile_IsAttached();
// The attached path; a directory has a trailing "/". Empty when nothing is
// attached.
const char* SkinFile_GetAttachedPath();
// Whether the skin holds the entry `name` (a file that would open).
bool SkinFile_ContentExists(const char* name);

// What a revalidation needs of an entry, learnt without opening it.
struct SkinFileStatus {
  int64_t size = 0;      // the bytes a plain read gives (a zip entry's inflated size)
  double modified = 0;   // seconds since 1970; 0 when unknown
  uint32_t crc = 0;      // zip entries only (has_crc)
  bool has_crc = false;
  bool deflated = false; // a deflated zip entry
};
// The status of the entry `name`, as SkinFile_Open would find it, from the
// directory (a regular file, no link on the way) or the zip's directory.
// False when it cannot say so (a refused or missing name, a link, an entry
// that does not open): the caller opens the entry to be sure.
bool SkinFile_Stat(const char* name, SkinFileStatus* status);

// `name` in the form every source looks it up: separators made '/', empty
// and "." parts dropped. False for a refused name (above).
bool SkinFile_NormalizeName(const char* name, std::string* normalized);

// A closed handle with one reference.
SkinFile* SkinFile_Create();
// Releases one reference and clears the pointer; true when it was the last
// (the handle is then closed and freed).
bool SkinFile_Delete(SkinFile** file);
// Opens the entry; false when there is none, when it cannot be read or when
// the name is refused. Opening an open handle is fatal.
bool SkinFile_Open(SkinFile* file, const char* name);
// True; a closed handle stays usable.
bool SkinFile_Close(SkinFile* file);
bool SkinFile_Reset(SkinFile* file);
bool SkinFile_IsOpen(SkinFile* file);
// Reads up to `size` bytes; `*count` is the number delivered (it may be 0
// after a gzip header or trailer step). False once the end is reached or on
// a read error.
bool SkinFile_Read(SkinFile* file, void* buffer, int size, int* count);
// whence 0 start, 1 current, 2 end. A zip entry takes only whence 0 and moves
// by reading from the current position (meant for a fresh entry).
bool SkinFile_Seek(SkinFile* file, int64_t offset, int whence);
// The number of bytes the reads will produce (0 while closed).
int64_t SkinFile_GetFilesize(SkinFile* file);
// Zip entries only: the stored size (plus 18 in raw mode for a deflated
// entry) and the inflated size. False for a directory skin or a closed
// handle.
bool SkinFile_GetCompressedSize(SkinFile* file, int64_t* size);
bool SkinFile_GetUncompressedSize(SkinFile* file, int64_t* size);
// Zip entries only: the entry's CRC-32; false otherwise.
bool SkinFile_GetCrc(SkinFile* file, uint32_t* crc);
// Whether the open entry is a deflated zip entry.
bool SkinFile_IsDeflated(SkinFile* file);
// Seconds since 1970 of the entry's last change; 0 when unknown.
double SkinFile_GetModifiedDate(SkinFile* file);
// The open entry's path on disk (directory) or stored name (zip).
const char* SkinFile_GetName(SkinFile* file);
// A directory entry's descriptor, handed over to the caller, who closes it;
// the handle is closed. Its position is where reading had got to. -1 (the
// handle left as it is) for a zip entry or a closed handle.
int SkinFile_ReleaseDescriptor(SkinFile* file);
// Asks for raw mode at the next open. True.
bool SkinFile_SetReadRaw(SkinFile* file, bool raw);
// Whether the open entry is read raw (only deflated zip entries are).
bool SkinFile_IsOpenedRaw(SkinFile* file);
// The handle's stream (Read, Seek, Length, IsOpen, Close), for the document
// readers and Stream_Copy. Owned by the handle.
Stream* SkinFile_GetStreamHandle(SkinFile* file);

// The bytes of the entry `name` of the attached skin; false when it does not
// open or cannot be read to its end.
bool SkinFile_ReadText(const char* name, std::string* text);
