// The property-list front: choosing the reader by the first bytes, setting
// values by path.
#include <charconv>
#include <string>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/files/file.h"
#include "core/formats/plist.h"

namespace core {

namespace {

constexpr char kXmlStart[] = "<?xml ";
constexpr int kXmlStartSize = 6;

}  // namespace

Plist::Plist(void* dictionary) : Printable("Plist", nullptr), dictionary_(dictionary) {}

std::string Plist::RealText(double value) {
  char text[64];
  const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

bool Plist::Load(const char* path) {
  CHECK_POINTER(path);
  if (dictionary_ == nullptr) return false;
  File* file = File_Create();
  bool loaded = false;
  if (!File_Open(file, path, kFileOpenRead)) {
    Log(Severity::kError, "Unable to open file ({})", path);
  } else {
    Stream* stream = File_GetStreamHandle(file);
    char head[kXmlStartSize];
    if (Stream_ReadBOM(stream) == kStreamBOMUtf8 && Stream_Seek(stream, 0, 0) &&
        Stream_Read(stream, head, kXmlStartSize) == kXmlStartSize && Stream_Seek(stream, 0, 0)) {
      if (std::string_view(head, kXmlStartSize) == kXmlStart) {
        loaded = PlistXML(this, dictionary_).LoadStream(stream);
      } else {
        loaded = PlistBinary(this, dictionary_).LoadStream(stream);
      }
    }
    File_Close(file);
  }
  File_Delete(&file);
  return loaded;
}

bool Plist::Save(const char* path) {
  CHECK_POINTER(path);
  if (dictionary_ == nullptr) return false;
  return PlistXML(this, dictionary_).Save(path);
}

namespace {

// The item at `path`, or null.
void* Existing(void* dictionary, const char* path, void** container) {
  void* item = nullptr;
  *container = nullptr;
  if (!Dictionary_ItemFindByPath(dictionary, path, container, &item)) return nullptr;
  return item;
}

}  // namespace

bool Plist::SetValue(const char* path, std::string_view value) {
  CHECK_POINTER(path);
  if (dictionary_ == nullptr) return false;
  void* container = nullptr;
  if (void* item = Existing(dictionary_, path, &container)) {
    Dictionary_ItemSetType(container, item, kDictionaryTypeString);
    return Dictionary_ItemSetString(container, item, value);
  }
  return Dictionary_SetStringByPath(dictionary_, path, value);
}

bool Plist::SetValue(const char* path, bool value) {
  CHECK_POINTER(path);
  if (dictionary_ == nullptr) return false;
  void* container = nullptr;
  if (void* item = Existing(dictionary_, path, &container)) {
    if (Dictionary_ItemGetType(container, item) != kDictionaryTypeBoolean)
      Dictionary_ItemSetType(container, item, kDictionaryTypeBoolean);
    return Dictionary_ItemSetBoolean(container, item, value);
  }
  return Dictionary_SetBooleanByPath(dictionary_, path, value);
}

bool Plist::SetValue(const char* path, int64_t value) {
  CHECK_POINTER(path);
  if (dictionary_ == nullptr) return false;
  void* container = nullptr;
  if (void* item = Existing(dictionary_, path, &container)) {
    if (Dictionary_ItemGetType(container, item) != kDictionaryTypeInt64)
      Dictionary_ItemSetType(container, item, kDictionaryTypeInt64);
    return Dictionary_ItemSetInt(container, item, value);
  }
  return Dictionary_SetIntByPath(dictionary_, path, value);
}

bool Plist::SetValue(const char* path, double value) {
  CHECK_POINTER(path);
  if (dictionary_ == nullptr) return false;
  void* container = nullptr;
  void* item = Existing(dictionary_, path, &container);
  if (item == nullptr) {
    if (!Dictionary_SetFloatByPath(dictionary_, path, value)) return false;
    item = Existing(dictionary_, path, &container);
    if (item == nullptr) return false;
  } else if (Dictionary_ItemGetType(container, item) != kDictionaryTypeFloat64) {
    Dictionary_ItemSetType(container, item, kDictionaryTypeFloat64);
  }
  // The Dictionary's own real text keeps six digits; a list keeps them all.
  return Dictionary_ItemSetBuffer(container, item, RealText(value));
}

}  // namespace core
