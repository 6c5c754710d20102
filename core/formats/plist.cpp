// The property-list front: choosing the reader by the first bytes, setting
// values by path.
#include <charconv>
#include <cstdarg>
#include <limits>
#include <string>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/files/file.h"
#include "core/formats/plist.h"
#include "core/text/str-printf.h"

namespace core {

namespace {

// Opens a property list, picks its reader by the first six bytes, and changes single values by
// path. Load passes the open stream to PlistXML or PlistBinary, both of which fill the same
// Dictionary; Save writes XML whichever form was loaded. The SetValue overloads share SetAt, which
// finds or creates the item and then stores the value through the callbacks they supply.
constexpr char kXmlStart[] = "<?xml ";
// Leaves out the terminating zero, which the file doesn't contain.
constexpr int kXmlStartSize = 6;

}  // namespace

Plist::Plist(void* dictionary) : Printable("Plist", nullptr), dictionary_(dictionary) {}

std::string Plist::RealText(double value) {
  char text[64];
  // Without a precision, to_chars gives the shortest text that reads back as the same double, so
  // 0.1 stays "0.1". It writes no terminating zero, hence the end pointer below.
  const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

bool Plist::Load(const char* path) {
  CHECK_POINTER(path);
  if (dictionary_ == nullptr) return false;
  File* file = File_Create();
  bool loaded = false;
  // Only a regular file: a FIFO or device named here never blocks the caller.
  if (!File_Open(file, path, kFileOpenRead | kFileOpenRegularOnly)) {
    Log(Severity::kError, "Unable to open file ({})", path);
  } else {
    Stream* stream = File_GetStreamHandle(file);
    char head[kXmlStartSize];
    // Looking at the start moves the stream, so each look is followed by a rewind and the reader
    // starts at byte 0. A file of fewer than six bytes fails here without a message.
    if (Stream_ReadBOM(stream) == kStreamBOMUtf8 && Stream_Seek(stream, 0, 0) &&
        Stream_Read(stream, head, kXmlStartSize) == kXmlStartSize && Stream_Seek(stream, 0, 0)) {
      if (std::string_view(head, kXmlStartSize) == kXmlStart) {
        loaded = PlistXML(this, dictionary_).LoadStream(stream);
      } else {
        // Takes everything without the XML start; PlistBinary checks its own magic and logs a
        // mismatch.
        loaded = PlistBinary(this, dictionary_).LoadStream(stream);
      }
    }
    File_Close(file);
  }
  File_Delete(&file);
  if (loaded && GetVerboseLevel() == std::numeric_limits<int>::max()) {
    void* user = nullptr;
    DictionaryLogCallback writer = nullptr;
    // The caller's log callback is kept and put back after the dump, so the borrowed one doesn't
    // outlast this call.
    Dictionary_GetLogCallback(dictionary_, &user, &writer);
    // The cast matters: CLog turns the void pointer back into a Printable, so it must have been
    // made from exactly that type.
    Dictionary_SetLogCallback(dictionary_, static_cast<Printable*>(this), CLog);
    Dictionary_Dump(dictionary_);
    Dictionary_SetLogCallback(dictionary_, user, writer);
  }
  return loaded;
}

bool Plist::CLog(void* printable, const char* format, ...) {
  CHECK_POINTER(printable);
  std::string text;
  va_list args;
  va_start(args, format);
  String_VPrintFormat(format, text, args);
  va_end(args);
  // The finished text is passed as an argument, so braces in it aren't taken for placeholders.
  static_cast<const Printable*>(printable)->Log(Severity::kDebug, "{}", text);
  return true;
}

bool Plist::Save(const char* path) {
  CHECK_POINTER(path);
  if (dictionary_ == nullptr) return false;
  return PlistXML(this, dictionary_).Save(path);
}

namespace {

// Sets the item at `path`: an existing one is retyped to `type` when it has
// another and given the value by `set`; a missing one is made by `make`.
template <typename Set, typename Make>
bool SetAt(void* dictionary, const char* path, int type, Set set, Make make) {
  CHECK_POINTER(path);
  if (dictionary == nullptr) return false;
  void* container = nullptr;
  void* item = nullptr;
  if (!Dictionary_ItemFindByPath(dictionary, path, &container, &item)) {
    if (!make(path)) return false;
    // Looks again after creating, because make returns no handle. The value is then set a second
    // time below, so new and existing items end up stored the same way.
    if (!Dictionary_ItemFindByPath(dictionary, path, &container, &item)) return false;
  } else if (Dictionary_ItemGetType(container, item) != type) {
    // The type changes before the value is set, so that set works on an item of the right type.
    Dictionary_ItemSetType(container, item, type);
  }
  return set(container, item);
}

}  // namespace

bool Plist::SetValue(const char* path, std::string_view value) {
  return SetAt(
      dictionary_, path, kDictionaryTypeString,
      [value](void* container, void* item) { return Dictionary_ItemSetString(container, item, value); },
      [this, value](const char* at) { return Dictionary_SetStringByPath(dictionary_, at, value); });
}

bool Plist::SetValue(const char* path, bool value) {
  return SetAt(
      dictionary_, path, kDictionaryTypeBoolean,
      [value](void* container, void* item) { return Dictionary_ItemSetBoolean(container, item, value); },
      [this, value](const char* at) { return Dictionary_SetBooleanByPath(dictionary_, at, value); });
}

bool Plist::SetValue(const char* path, int64_t value) {
  return SetAt(
      dictionary_, path, kDictionaryTypeInt64,
      [value](void* container, void* item) { return Dictionary_ItemSetInt(container, item, value); },
      [this, value](const char* at) { return Dictionary_SetIntByPath(dictionary_, at, value); });
}

// The Dictionary's own real text keeps six digits; a list keeps them all.
bool Plist::SetValue(const char* path, double value) {
  // For a new path SetFloatByPath stores its shorter text first and the set callback replaces it
  // at once, so 3.14159265 keeps all its digits.
  return SetAt(
      dictionary_, path, kDictionaryTypeFloat64,
      [value](void* container, void* item) { return Dictionary_ItemSetBuffer(container, item, RealText(value)); },
      [this, value](const char* at) { return Dictionary_SetFloatByPath(dictionary_, at, value); });
}

}  // namespace core
