// INI reader and writer bound to one Dictionary.
//
// Document shape: the key/value items that come before the first section
// header are items of the bound Dictionary itself, followed by one
// Dictionary item per section, keyed by the section name, holding String
// items keyed by the keys of its lines in file order.
//
// Reading: lines end at CR or LF (runs of them are skipped, so empty lines
// are ignored, as are lines of blanks). A line starting with ";" or "#" is a
// comment; "[name]" starts or reopens a section (text after the "]" is
// ignored); any other line must hold "=": the key is the text before the
// first "=", the value the text after it, nothing trimmed. A line with an
// empty key or value is ignored. A malformed line, or one of 8192 bytes or
// more, fails the load; what was read before stays. The text may be UTF-8
// or UTF-16 of either byte order, with or without a byte-order mark; the
// encoding found is kept and used by every later save.
//
// With escapes on, a backslash followed by ":", ";" or a backslash gives
// that character and one followed by n, r or t a line feed, carriage return
// or tab (never at the first character of a line); the writer escapes tab,
// line feed, carriage return and backslash in keys and values.
//
// Writing: the root's lines (and an empty line when there were any), then
// "[name]" and the lines of each section, each followed by an empty line.
// Lines end with a single line feed. Containers inside a section and List
// items of the root are not written. A save fails, writing nothing more,
// when an item cannot be read back as written: an empty key, a key holding
// "=" or starting with "[", ";" or "#", a section name holding "]", with
// escapes on a section name starting with a backslash or a key starting
// with a backslash, tab, line feed or carriage return, and with
// escapes off a line break in a key, value or section name.
//
// Not a handle: the caller embeds or allocates the object; it does not own
// the Dictionary. Use it from one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/runtime/printable.h"
#include "core/streams/stream.h"

namespace core {

class Ini : public Printable {
 public:
  // Lines of this many bytes or more fail a load.
  static constexpr int kMaxLine = 8192;

  // `dictionary` may be null (loads and saves then answer false).
  Ini(void* dictionary, bool escapes);
  Ini(const Ini&) = delete;
  Ini& operator=(const Ini&) = delete;

  // The encoding of the last load, as a byte-order-mark code of
  // core/streams/stream.h: kStreamBOMUtf8 (UTF-8), kStreamBOMUtf16LE and
  // kStreamBOMUtf16BE (UTF-16 with its mark), kStreamNoBOMUtf16LE and
  // kStreamNoBOMUtf16BE (without); 0 before any load (UTF-8 without mark).
  unsigned GetEncoding() const { return encoding_; }
  // Whether a UTF-8 text had (and so gets again) its byte-order mark.
  bool GetUtf8Mark() const { return utf8_mark_; }
  // Chooses the encoding of later saves (for a new file); kStreamBOMUtf8
  // writes UTF-8 with its mark, 0 without. False for any other code.
  bool SetEncoding(unsigned code);

  // Adds to the bound Dictionary (not emptied first). True at the end of the
  // input, false on the first malformed or over-long line, an unknown
  // encoding or a stream error.
  bool LoadStream(Stream* stream);
  // Through a 4096-byte read buffer, regular files only (a FIFO or device
  // never blocks the caller). A file that cannot be opened answers false; "Unable to open file (<path>)" is a DEBUG line (a missing INI
  // file is normal).
  bool LoadFile(const char* path);

  // The whole Dictionary; false when nothing is bound, an item cannot be
  // written (see above) or a write fails.
  bool SaveStream(Stream* stream);
  // The key/value lines of one container; `*wrote` tells whether there were
  // any. False as SaveStream.
  bool SaveStream(Stream* stream, void* dictionary, bool* wrote);
  // Replaces the file whole (core/files/file-replace.h); a failed save leaves
  // the old file. "Unable to open file (<path>)" when it cannot be written.
  bool SaveFile(const char* path);

 private:
  class Reader;
  class Writer;

  void* dictionary_;
  unsigned encoding_ = 0;
  bool utf8_mark_ = false;
  bool escapes_;
};

}  // namespace core
