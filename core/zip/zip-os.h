// The zip layer's file system: a file stream over File and the operating-
// system functions the zip reader calls, all going through the core file
// and path layer (path resolution, retries, logging).
//
// Every function answers the zip status codes below (0 success). The stream
// record belongs to one thread at a time; the other functions keep no state.
#pragma once

#include <minizip/ioapi.h>

#include <cstdint>

// Status codes.
constexpr int32_t MZ_OK = 0;
constexpr int32_t MZ_END_OF_LIST = -100;
constexpr int32_t MZ_END_OF_STREAM = -101;
constexpr int32_t MZ_PARAM_ERROR = -102;
constexpr int32_t MZ_FORMAT_ERROR = -103;
constexpr int32_t MZ_INTERNAL_ERROR = -104;  // also a callback's request to stop
constexpr int32_t MZ_CRC_ERROR = -105;       // data that disagrees with its headers
constexpr int32_t MZ_CRYPT_ERROR = -106;
constexpr int32_t MZ_EXIST_ERROR = -107;     // missing, not a directory, or refused as unsafe
constexpr int32_t MZ_PASSWORD_ERROR = -108;
constexpr int32_t MZ_SUPPORT_ERROR = -109;
constexpr int32_t MZ_OPEN_ERROR = -111;
constexpr int32_t MZ_CLOSE_ERROR = -112;
constexpr int32_t MZ_SEEK_ERROR = -113;
constexpr int32_t MZ_TELL_ERROR = -114;
constexpr int32_t MZ_READ_ERROR = -115;
constexpr int32_t MZ_WRITE_ERROR = -116;

// Stream open modes (bits) and seek origins.
constexpr int32_t MZ_OPEN_MODE_READ = 0x01;
constexpr int32_t MZ_OPEN_MODE_WRITE = 0x02;
constexpr int32_t MZ_OPEN_MODE_READWRITE = 0x03;
constexpr int32_t MZ_OPEN_MODE_APPEND = 0x04;
constexpr int32_t MZ_OPEN_MODE_CREATE = 0x08;
constexpr int32_t MZ_SEEK_SET = 0;
constexpr int32_t MZ_SEEK_CUR = 1;
constexpr int32_t MZ_SEEK_END = 2;

// Stream properties.
constexpr int32_t MZ_STREAM_PROP_TOTAL_IN = 1;

// The stream contract: a table of operations and a base stream (none here).
struct mz_stream_vtbl {
  int32_t (*open)(void* stream, const char* path, int32_t mode);
  int32_t (*is_open)(void* stream);
  int32_t (*read)(void* stream, void* buffer, int32_t size);
  int32_t (*write)(void* stream, const void* data, int32_t size);
  int64_t (*tell)(void* stream);
  int32_t (*seek)(void* stream, int64_t offset, int32_t origin);
  int32_t (*close)(void* stream);
  int32_t (*error)(void* stream);
  void* (*create)();
  void (*destroy)(void** stream);
  int32_t (*get_prop_int64)(void* stream, int32_t prop, int64_t* value);
  int32_t (*set_prop_int64)(void* stream, int32_t prop, int64_t value);
};

struct mz_stream {
  mz_stream_vtbl* vtbl;
  mz_stream* base;
};

// A stream's property through its table; MZ_PARAM_ERROR when it has none.
int32_t mz_stream_get_prop_int64(void* stream, int32_t prop, int64_t* value);

// The file stream. Opening: read (0x21, shared read), append (must exist) or
// create (created or emptied; the path is made writable first). The File's
// 20 attempts apply; a missing file fails at once.
extern mz_stream_vtbl mz_stream_os_vtbl;
void* mz_stream_os_create();
// Closes and frees; nothing for a null pointer or stream. Clears *stream.
void mz_stream_os_delete(void** stream);
int32_t mz_stream_os_open(void* stream, const char* path, int32_t mode);
int32_t mz_stream_os_is_open(void* stream);
// Bytes read (0 at the end), or MZ_OPEN_ERROR / MZ_READ_ERROR.
int32_t mz_stream_os_read(void* stream, void* buffer, int32_t size);
// Bytes written, or MZ_OPEN_ERROR / MZ_WRITE_ERROR (a short write fails).
int32_t mz_stream_os_write(void* stream, const void* data, int32_t size);
int64_t mz_stream_os_tell(void* stream);
int32_t mz_stream_os_seek(void* stream, int64_t offset, int32_t origin);
int32_t mz_stream_os_close(void* stream);
// The platform error code of the last failure.
int32_t mz_stream_os_error(void* stream);

// Fills minizip's I/O table so that unzOpen2_64 and zipOpen2_64 reach files
// through the file stream above.
void mz_stream_os_fill_filefunc(zlib_filefunc64_def* functions);

// Operating-system functions.
// A new UTF-8 text (free with mz_os_utf8_string_delete) for encoding 437
// (the zip format's own code page), 1252 (Windows Western) or 65001 (UTF-8:
// valid UTF-8 is copied, anything else gives null); null for others.
uint8_t* mz_os_utf8_string_create(const char* text, int32_t encoding);
void mz_os_utf8_string_delete(uint8_t** text);
// Erases a file with one attempt; a missing file succeeds.
int32_t mz_os_unlink(const char* path);
int32_t mz_os_file_exists(const char* path);
// The path itself is a directory (links not followed), else MZ_EXIST_ERROR.
int32_t mz_os_is_dir(const char* path);
int32_t mz_os_is_dir_separator(int32_t c);
// Creates every missing level.
int32_t mz_dir_make(const char* path);
int32_t mz_os_make_symlink(const char* path, const char* target);
// "~" expanded and normalised into the buffer; MZ_INTERNAL_ERROR when cut.
int32_t mz_path_resolve(const char* path, char* output, int32_t max_output);
// Cuts after the last separator ('/', '\\' or ':'), keeping it.
int32_t mz_path_remove_filename(char* path);
// Unix times; 0 leaves that time as it is.
int32_t mz_os_set_file_date(const char* path, int64_t modified_date, int64_t accessed_date, int64_t creation_date);
// Of a POSIX mode only "read-only" (some read bit, no write or execute bit)
// takes effect.
int32_t mz_os_set_file_attribs(const char* path, uint32_t attributes);
// The monotonic clock in milliseconds.
uint64_t mz_os_ms_time();
// MZ_EXIST_ERROR when a symbolic link along the path has an absolute target
// or one that leads outside `base`; MZ_PARAM_ERROR for null or empty input.
int32_t mz_dir_has_unsafe_symlink(const char* path, const char* base);
