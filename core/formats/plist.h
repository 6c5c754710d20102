// Property lists: XML and binary ("bplist00") lists read into a Dictionary,
// and a Dictionary written as an XML property list.
//
// Type mapping:
//   dict -> Dictionary (keys as item keys)    array -> List
//   string -> String (UTF-8)                  integer -> Int64
//   real -> Float64 (the shortest text that reads back the same double)
//   true, false -> Boolean                    null (binary) -> Null
//   date (binary) -> String "YYYY-MM-DDTHH:MM:SS.sssZ" (UTC)
//   data (binary) -> an item without type holding the raw bytes
// A top-level dict fills the bound Dictionary itself; any other top-level
// object becomes one item without key. Loads add to the bound Dictionary;
// what was added before a failure stays. XML lists holding date or data
// elements fail to load, and saving fails for Null and untyped (data)
// items: the XML form written here has no text for them.
//
// Saving writes an XML list: the declaration, the document type and the
// plist element, then the content indented by four blanks per level, keys
// of each dict sorted by their bytes. A Dictionary holding exactly one item
// without key is saved as that item (the reverse of a non-dict top object).
//
// Not handles: the caller embeds or allocates the objects; none owns its
// Dictionary. Use each from one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/runtime/printable.h"
#include "core/streams/stream.h"

namespace core {

class Plist : public Printable {
 public:
  explicit Plist(void* dictionary);
  Plist(const Plist&) = delete;
  Plist& operator=(const Plist&) = delete;

  void* GetDictionary() const { return dictionary_; }

  // An XML list when the file starts with "<?xml ", else a binary one (read
  // whole into memory); at the verbose level 2147483647 the loaded tree is
  // dumped to the log. False without a bound Dictionary, when the file
  // cannot be opened or is no regular file (a FIFO or device is never
  // opened for reading, so it cannot block the caller; "Unable to open file
  // (<path>)"), is no UTF-8 text by
  // its first bytes, is shorter than six bytes or does not load.
  bool Load(const char* path);
  // An XML list, replacing the file whole (a failed save leaves the old one).
  bool Save(const char* path);

  // Sets the item at a Dictionary path, made with the value's type when
  // missing; an existing item is retyped to the value's type. False without
  // a bound Dictionary or when the path cannot be made.
  bool SetValue(const char* path, std::string_view value);
  bool SetValue(const char* path, bool value);
  bool SetValue(const char* path, int64_t value);
  bool SetValue(const char* path, double value);
  // Keeps string literals from choosing the bool form.
  bool SetValue(const char* path, const char* value) { return SetValue(path, std::string_view(value)); }

  // A Dictionary log line writer: formats printf-style and logs the text at
  // DEBUG level through the Printable `printable`. True.
  static bool CLog(void* printable, const char* format, ...) __attribute__((format(printf, 2, 3)));

  // The shortest text that reads back as the same double (also used for the
  // reals of loaded lists).
  static std::string RealText(double value);

 private:
  void* dictionary_;
};

class PlistBinary : public Printable {
 public:
  PlistBinary(const Printable* parent, void* dictionary);

  // Reads the whole stream and loads it. Every count, offset and reference
  // is checked against the size before use; a reference back to an object
  // being read, nesting deeper than kMaxDepth, or more items than the list
  // has bytes (shared objects expand once per reference) fail the load.
  bool LoadStream(Stream* stream);
  bool Load(const void* data, size_t size);

  static constexpr int kMaxDepth = 512;

 private:
  class Reader;
  void* dictionary_;
};

class PlistXML : public Printable {
 public:
  PlistXML(const Printable* parent, void* dictionary);

  // False when the XML does not load, holds no plist element ("Failed to
  // find plist doctype"), or an element cannot be mapped ("Error while
  // trying to parse plist").
  bool LoadStream(Stream* stream);
  bool Load(const void* data, size_t size);
  // The XML document of the bound Dictionary (into `document`, emptied
  // first); false for an item that has no XML form.
  bool Build(void* document);
  bool Save(const char* path);
  // The text of Save, for callers that write elsewhere.
  bool SaveStream(Stream* stream);

 private:
  bool LoadDictionary(void* source, void* target, bool keyed);
  bool LoadValue(void* source, void* item, const std::string& name, void* target, const char* key);
  bool SaveDictionary(void* source, void* target, bool keyed);
  bool SaveItem(void* source, void* item, void* target);

  void* dictionary_;
};

}  // namespace core
