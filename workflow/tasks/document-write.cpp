// Document write tasks: IniWrite, JSONWrite, XMLWrite and PlistWrite load
// the file when it exists, set the given keys and replace the file whole,
// so a failed save leaves the old file.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/data/dictionary.h"
#include "core/files/file-replace.h"
#include "core/files/path-fs.h"
#include "core/formats/ini.h"
#include "core/formats/json.h"
#include "core/formats/plist.h"
#include "core/formats/xml.h"
#include "workflow/tasks/handler.h"
#include "workflow/tasks/tasks.h"

namespace {

// The value that tells the four tasks apart. It is fixed when the handler is made and then picks
// the error prefix, the loader, the pair writer and the saver, so a new format needs a case in
// Prefix, WritePair, Load and Save.
enum class Format { kIni, kJSON, kXML, kPlist };

// The document lives only inside one OnWriteStart call. The section pointer refers to a container
// within that document and owns nothing, so it must not outlive it.
struct WriteTask : TaskHandler {
  Format format = Format::kJSON;
  void* document = nullptr;  // while running
  void* section = nullptr;   // IniWrite's target container
};

// All four tasks share one tag, so this check tells a write handler from other handlers but not
// one format from another.
WriteTask* Check(void* handler) { return TaskHandler_Check<WriteTask>(handler, kDocumentTaskTag); }

// The prefix is joined with a short word by AddOnce, so kJSON and "Save" give "Json_Error_Save".
const char* Prefix(Format format) {
  switch (format) {
    case Format::kIni:
      return "Ini_Error_";
    case Format::kJSON:
      return "Json_Error_";
    case Format::kXML:
      return "Xml_Error_";
    case Format::kPlist:
      return "Plist_Error_";
  }
  return "";
}

// Keeps the first error only. It asks the task's own count, so an error added elsewhere also
// silences it, and a failed "Open" is never followed by a "Write" or "Save".
void AddOnce(WriteTask* writer, const char* what) {
  if (Task_GetErrorCount(writer->task) == 0) Task_AddError(writer->task, (std::string(Prefix(writer->format)) + what).c_str());
}

// The expanded text of a scalar value; false for containers and nulls.
bool ValueText(Task* task, void* container, void* item, std::string* text) {
  const char* raw = nullptr;
  bool flag = false;
  switch (Dictionary_ItemGetType(container, item)) {
    case kDictionaryTypeBoolean:
      Dictionary_ItemGetBoolean(container, item, &flag);
      *text = flag ? "true" : "false";
      return true;
    case kDictionaryTypeInt64:
      // An integer is taken in its text form, so no digits are lost; a null pointer counts as "0".
      Dictionary_ItemGetStringPtr(container, item, &raw);
      *text = raw != nullptr ? raw : "0";
      return true;
    case kDictionaryTypeFloat64: {
      double value = 0;
      Dictionary_ItemGetFloat(container, item, &value);
      *text = core::Plist::RealText(value);
      return true;
    }
    case kDictionaryTypeString:
      // Strings are the only kind that goes through expansion. A null pointer is expanded as the
      // empty string.
      Dictionary_ItemGetStringPtr(container, item, &raw);
      *text = Task_ExpandString(task, raw != nullptr ? raw : "");
      return true;
    // The text is left untouched here, so a caller that goes on after false has to clear it.
    default:
      return false;
  }
}

// Accepts an optional minus and 1 to 18 digits, which fit in an int64_t without overflow. "-42"
// passes with two digits after the sign; "", "-", "4.5" and "1e5" do not.
bool IsIntegerText(const std::string& text) {
  const size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
  return text.size() > digits && text.size() - digits <= 18 &&
         text.find_first_not_of("0123456789", digits) == std::string::npos;
}

// Hands a boolean, integer, real or (expanded) string value to `store` with
// its kind; nothing for other kinds.
template <typename Store>
std::optional<bool> StoreTyped(Task* task, void* container, void* item, Store&& store) {
  // The callback must accept bool, int64_t, double and std::string_view, since each branch passes
  // a different type. An empty result means it was not called, while false means it was called and
  // failed.
  double number = 0;
  bool flag = false;
  std::string text;
  switch (Dictionary_ItemGetType(container, item)) {
    case kDictionaryTypeBoolean:
      Dictionary_ItemGetBoolean(container, item, &flag);
      return store(flag);
    case kDictionaryTypeInt64:  // read from its text: a double would round large values
      ValueText(task, container, item, &text);
      return store(static_cast<int64_t>(std::strtoll(text.c_str(), nullptr, 10)));
    case kDictionaryTypeFloat64:
      // A document's number written without point or exponent is an integer.
      ValueText(task, container, item, &text);
      // A real whose text is "42" is stored as the integer 42, while "4.5" fails the test and goes
      // on as a double.
      if (IsIntegerText(text)) return store(static_cast<int64_t>(std::strtoll(text.c_str(), nullptr, 10)));
      Dictionary_ItemGetFloat(container, item, &number);
      return store(number);
    case kDictionaryTypeString:
      ValueText(task, container, item, &text);
      // The view points into the local text, so the callback must be done with it when it returns.
      return store(std::string_view(text));
    default:
      return std::nullopt;
  }
}

bool WriteIni(WriteTask* writer, const char* key, void* container, void* item) {
  std::string text;
  // Containers and nulls are written as an empty value here, not skipped as in WriteJSON.
  if (!ValueText(writer->task, container, item, &text)) text.clear();
  Dictionary_SetStringByKey(writer->section, key, text);
  const char* raw = nullptr;
  // The log shows the value as it was given, before expansion, and falls back to the written text
  // when there is no string form.
  Dictionary_ItemGetStringPtr(container, item, &raw);
  Task_Log(writer->task, "Write value %s = %s", key,
           TaskHandler_LogValue(writer->task, key, raw != nullptr ? raw : text).c_str());
  return true;
}

bool WriteJSON(WriteTask* writer, const char* key, void* container, void* item) {
  void* parent = writer->document;
  const std::string parent_path = Dictionary_PathGetParent(key);
  // Dictionaries on the way to the last component are made as needed. A key without a parent path
  // leaves the root document as the parent.
  if (!parent_path.empty() && !Dictionary_EnsureDictionaryByPath(writer->document, parent_path.c_str(), &parent)) {
    AddOnce(writer, "Write");
    return false;
  }
  const std::string last = Dictionary_PathGetKey(key);
  // Taking the value by copy makes its type exactly one of the four kinds, so each instantiation
  // matches one setter and returns from it.
  const std::optional<bool> stored = StoreTyped(writer->task, container, item, [&](auto value) {
    using Value = decltype(value);
    if constexpr (std::is_same_v<Value, bool>) return Dictionary_SetBooleanByKey(parent, last.c_str(), value);
    if constexpr (std::is_same_v<Value, int64_t>) return Dictionary_SetIntByKey(parent, last.c_str(), value);
    if constexpr (std::is_same_v<Value, double>) return Dictionary_SetFloatByKey(parent, last.c_str(), value);
    if constexpr (std::is_same_v<Value, std::string_view>) return Dictionary_SetStringByKey(parent, last.c_str(), value);
  });
  if (!stored) return true;  // other kinds are skipped
  if (!*stored) AddOnce(writer, "Write");
  return *stored;
}

bool WriteXML(WriteTask* writer, const char* key, void* container, void* item) {
  std::string text;
  if (!ValueText(writer->task, container, item, &text)) text.clear();
  void* parent = writer->document;
  const std::string parent_path = Dictionary_PathGetParent(key);
  if (!parent_path.empty() && !Dictionary_EnsureDictionaryByPath(writer->document, parent_path.c_str(), &parent)) {
    Task_Log(writer->task, "Unable to create key xml [%s]", key);
    AddOnce(writer, "Write");
    return false;
  }
  const std::string last = Dictionary_PathGetKey(key);
  // A last component that starts with '-' stays a plain string on the parent and gets no element
  // of its own.
  if (!last.empty() && last[0] == '-') return Dictionary_SetStringByKey(parent, last.c_str(), text);
  void* existing = nullptr;
  void* element = nullptr;
  // An item that is already a dictionary is not overwritten. Writing one key twice therefore gives
  // two elements: the first write adds one, and the second finds a dictionary and adds another
  // beside it.
  if (Dictionary_ItemFindByKey(parent, last.c_str(), nullptr, &existing) &&
      Dictionary_ItemGetType(parent, existing) != kDictionaryTypeDictionary) {
    // A plain item becomes an element.
    Dictionary_ItemSetType(parent, existing, kDictionaryTypeDictionary);
    Dictionary_ItemGetDictionaryHandle(parent, existing, &element);
  } else {
    // A new element, also beside an existing one of that name.
    const bool duplicates = Dictionary_GetAllowDuplicates(parent);
    // Duplicates are allowed just for this one insertion, and the parent's own setting is put back
    // afterwards.
    Dictionary_SetAllowDuplicates(parent, true);
    Dictionary_AddDictionary(parent, last.c_str(), &element, nullptr);
    Dictionary_SetAllowDuplicates(parent, duplicates);
  }
  return Dictionary_SetStringByKey(element, "#text", text);
}

bool WritePlist(WriteTask* writer, const char* key, void* container, void* item) {
  core::Plist plist(writer->document);
  // The key goes to the plist whole, without splitting off a parent. A kind that StoreTyped does
  // not handle counts as a failed write here.
  const bool stored = StoreTyped(writer->task, container, item, [&](auto value) { return plist.SetValue(key, value); })
                          .value_or(false);
  if (!stored) AddOnce(writer, "Write");
  return stored;
}

// Callback of Task_EnumerateKeyValuePairs, called with the writer that OnWriteStart passed in.
bool WritePair(void* user, const char* key, void* container, void* item) {
  WriteTask* writer = Check(user);
  switch (writer->format) {
    case Format::kIni:
      return WriteIni(writer, key, container, item);
    case Format::kJSON:
      return WriteJSON(writer, key, container, item);
    case Format::kXML:
      return WriteXML(writer, key, container, item);
    case Format::kPlist:
      return WritePlist(writer, key, container, item);
  }
  return false;
}

bool Load(WriteTask* writer, const std::string& path, core::Ini* ini) {
  // A missing file is no error: the document stays empty and Save creates the file.
  if (!Path_Exists(path.c_str())) return true;
  switch (writer->format) {
    // The Ini object belongs to the caller because Save must use the same one, with its escape
    // option and encoding. The other formats only need a short-lived wrapper around the document.
    case Format::kIni:
      return ini->LoadFile(path.c_str());
    case Format::kJSON:
      return core::JSON(writer->document).LoadFile(path.c_str());
    case Format::kXML:
      return core::XML(writer->document).LoadFile(path.c_str());
    case Format::kPlist:
      return core::Plist(writer->document).Load(path.c_str());
  }
  return false;
}

bool Save(WriteTask* writer, const std::string& path, core::Ini* ini) {
  switch (writer->format) {
    case Format::kIni:
      return ini->SaveFile(path.c_str());
    case Format::kJSON: {
      core::JSON json(writer->document, false);
      // The lambda refers to the local json object, which has to live until File_Replace returns.
      return File_Replace(path.c_str(), [&json](Stream* stream) { return json.SaveStream(stream); });
    }
    case Format::kXML: {
      core::XML xml(writer->document);
      return File_Replace(path.c_str(), [&xml](Stream* stream) { return xml.SaveStream(stream); });
    }
    case Format::kPlist:
      return core::Plist(writer->document).Save(path.c_str());
  }
  return false;
}

bool OnWriteStart(void* user, const char*, const char*, const char*, void*) {
  WriteTask* writer = Check(user);
  Task* task = writer->task;
  if (!TaskHandler_Require(task, "path")) return true;
  if (!Task_HasKeyValuePairs(task))
    return TaskHandler_FailMissing(task, writer->format == Format::kIni ? "keyValuePairs/key argument not defined"
                                                                        : "key/keyValuePairs argument not defined");
  const std::string path = Task_GetStringArgument(task, "path").value_or("");
  // Created after the argument checks, so the early returns above have nothing to release.
  writer->document = Dictionary_Create();
  core::Ini ini(writer->document, Task_GetBooleanArgument(task, "escape", true));
  // The "unicode" argument counts only for a new INI file; an existing one is not forced to
  // UTF-16.
  if (writer->format == Format::kIni && !Path_Exists(path.c_str()) && Task_GetBooleanArgument(task, "unicode", false))
    ini.SetEncoding(kStreamBOMUtf16LE);
  if (!Load(writer, path, &ini)) AddOnce(writer, "Open");
  // After a failed load no key is set and nothing is saved, so a file that could not be read is
  // not replaced by a nearly empty one.
  if (Task_GetErrorCount(task) == 0) {
    writer->section = writer->document;
    // Without a "section" argument the pairs go to the top level of the document.
    if (writer->format == Format::kIni)
      if (const auto section = Task_GetStringArgument(task, "section"))
        Dictionary_EnsureDictionary(writer->document, section->c_str(), nullptr, &writer->section);
    Task_EnumerateKeyValuePairs(task, writer, WritePair);
  }
  // One failed pair is enough to prevent the save, so the file gets all the keys or none of them.
  if (Task_GetErrorCount(task) == 0) {
    if (Task_IsVerbose(task)) Dictionary_Dump(writer->document);
    if (!Save(writer, path, &ini)) AddOnce(writer, "Save");
  }
  // Cleared before the release because it points into the document.
  writer->section = nullptr;
  Dictionary_Release(&writer->document);
  // Success and failure both complete the task here; the errors added on the way tell them apart.
  return Task_Complete(task, nullptr);
}

template <Format kFormat>
void* CreateWriter(Task* task) {
  auto* writer = static_cast<WriteTask*>(TaskHandler_CreateStarting<WriteTask, kDocumentTaskTag, OnWriteStart>(task));
  // Until this line the format is the default kJSON, so it has to be set before OnWriteStart runs.
  writer->format = kFormat;
  return writer;
}

}  // namespace

void* IniWriteTask_Create(Task* task) { return CreateWriter<Format::kIni>(task); }
void* JSONWriteTask_Create(Task* task) { return CreateWriter<Format::kJSON>(task); }
void* XMLWriteTask_Create(Task* task) { return CreateWriter<Format::kXML>(task); }
void* PlistWriteTask_Create(Task* task) { return CreateWriter<Format::kPlist>(task); }
