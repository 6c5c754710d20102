// The zip reader: opens an archive file (through the file stream of
// core/zip/zip-os.h) or a memory image, walks and locates entries, reads
// them (inflated, decrypted and checked, or raw deflated bytes) and extracts
// them to a folder.
//
// Extraction refuses hostile entries: names with a ".." component, a leading
// '/' or '\\', a drive prefix or a NUL ('\\' counts as '/'); links whose
// target is absolute or leaves the folder, judged by resolving it through
// the links on disk once all are made (links are made after all other
// entries; a refused one is removed again); any entry whose directory does
// not lie inside the folder once existing links are followed; and a name
// whose path would be longer than the system takes (PATH_MAX). A link
// already at an entry's own path is removed, never written through. Refusal
// fails the extraction with MZ_EXIST_ERROR; entries extracted before stay.
// An archive whose entries share stored bytes (records pointing into one
// another's data, a bomb) fails with MZ_FORMAT_ERROR before anything is
// written. Data that disagrees with its headers (size, CRC-32, AES code)
// removes the partial file and fails with MZ_CRC_ERROR. Existing files are
// overwritten. ':' is an ordinary character of a name.
//
// Names are UTF-8: the Unicode Path field, else the stored name when it is
// flagged or valid UTF-8, else the stored name read as code page 437.
// Encrypted entries take the traditional PKWARE cipher or WinZip AES.
//
// A reader belongs to one thread at a time. Codes are those of zip-os.h.
#pragma once

#include <cstdint>
#include <ctime>

struct mz_zip_file {
  uint16_t version_madeby;
  uint16_t version_needed;
  uint16_t flag;                // bit 0 encrypted, bit 3 data descriptor, bit 11 UTF-8 name
  uint16_t compression_method;  // 0 stored, 8 deflated, 99 AES (the real method then in aes fields)
  time_t modified_date;
  time_t accessed_date;  // 0 when the archive gives none
  time_t creation_date;  // 0 when the archive gives none
  uint32_t crc;
  int64_t compressed_size;
  int64_t uncompressed_size;
  uint16_t filename_size;
  uint16_t extrafield_size;
  uint16_t comment_size;
  uint32_t disk_number;
  int64_t disk_offset;
  uint16_t internal_fa;
  uint32_t external_fa;  // Unix-made archives: the mode in the high 16 bits
  const char* filename;  // UTF-8
  const uint8_t* extrafield;
  const char* comment;
  const char* linkname;  // empty
  uint16_t zip64;
  uint16_t aes_version;  // 0 without AES, else 1 or 2
  uint8_t aes_encryption_mode;  // 1, 2, 3: 128, 192, 256 bits
  uint16_t aes_compression_method;
};

// Progress during extraction, at most once per interval and at the end of
// each entry, with the bytes written of the entry. Entry: before an entry is
// written, with its output path. A non-zero answer stops the extraction,
// which then answers it.
using mz_zip_reader_progress_cb = int32_t (*)(void* handle, void* userdata, mz_zip_file* file_info, int64_t position);
using mz_zip_reader_entry_cb = int32_t (*)(void* handle, void* userdata, mz_zip_file* file_info, const char* path);

void* mz_zip_reader_create();
// Closes and frees; clears *handle.
void mz_zip_reader_delete(void** handle);

int32_t mz_zip_reader_open_file(void* handle, const char* path);
// With `copy` the bytes are copied; otherwise they must outlive the reader.
int32_t mz_zip_reader_open_buffer(void* handle, uint8_t* buffer, int32_t length, uint8_t copy);
int32_t mz_zip_reader_close(void* handle);

// Only entries matching the pattern ('*' wildcards; null for all) are
// visited.
int32_t mz_zip_reader_set_pattern(void* handle, const char* pattern, uint8_t ignore_case);
// The password of encrypted entries (null for none).
int32_t mz_zip_reader_set_password(void* handle, const char* password);
// Raw reads hand out the stored bytes of deflated, unencrypted entries.
int32_t mz_zip_reader_set_raw(void* handle, uint8_t raw);
// Accepted for the library's contract; names follow the rule above.
int32_t mz_zip_reader_set_encoding(void* handle, int32_t encoding);
int32_t mz_zip_reader_set_progress_cb(void* handle, void* userdata, mz_zip_reader_progress_cb callback);
int32_t mz_zip_reader_set_progress_interval(void* handle, uint32_t milliseconds);
int32_t mz_zip_reader_set_entry_cb(void* handle, void* userdata, mz_zip_reader_entry_cb callback);

// MZ_END_OF_LIST after the last matching entry.
int32_t mz_zip_reader_goto_first_entry(void* handle);
int32_t mz_zip_reader_goto_next_entry(void* handle);
int32_t mz_zip_reader_locate_entry(void* handle, const char* filename, uint8_t ignore_case);
// The current entry's description, valid until the reader moves on.
int32_t mz_zip_reader_entry_get_info(void* handle, mz_zip_file** file_info);
// MZ_OK for a directory entry.
int32_t mz_zip_reader_entry_is_dir(void* handle);
int32_t mz_zip_reader_entry_open(void* handle);
// Bytes read (0 at the end of the entry, after its checks passed) or a
// negative code.
int32_t mz_zip_reader_entry_read(void* handle, void* buffer, int32_t length);
int32_t mz_zip_reader_entry_close(void* handle);

// Extracts every matching entry below the folder (created when missing).
int32_t mz_zip_reader_save_all(void* handle, const char* destination_dir);

// The archive handle, for the compressed stream of the current entry: its
// MZ_STREAM_PROP_TOTAL_IN is the stored bytes read of the entry so far.
int32_t mz_zip_reader_get_zip_handle(void* handle, void** zip_handle);
int32_t mz_zip_entry_get_compress_stream(void* zip_handle, void** stream);
