// Dictionary log lines and tree dumps.
#include "core/data/dictionary-internal.h"
#include "core/runtime/log.h"

using namespace core::dictionary;

namespace {

// Type names, indexed by DictionaryItemType.
constexpr const char* kTypes[] = {"Unknown", "Null", "Boolean", "Int64", "Float64", "String", "List", "Dictionary"};

// The sink PrintRecord installs by default. Its `user` argument goes unused, and the file and line
// it reports are those of this function, not of the code that logged.
bool LogInternal(void* user, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const bool result = Log_VPrintInt(kLogLevelDebug, __FILE__, __LINE__, 0, true, format, args);
  va_end(args);
  return result;
}

// Fills the print record embedded in the container, setting a field only while it is null, so a
// sink or name installed earlier survives. The result points into the container and must not
// outlive it.
ClassPrintStruct* PrintRecord(void* dictionary) {
  CHECK_DICTIONARY(dictionary);
  DictionaryStruct* container = AsContainer(dictionary);
  ClassPrintStruct& print = container->print;
  if (print.print == nullptr) {
    print.print = LogInternal;
    print.print_user = container;
  }
  if (print.name == nullptr) {
    print.name = "Dictionary";
    print.id = container->header.id;
    print.verbose = -1;
  }
  // Set on each call, unlike the defaults above, so that a log_identifier changed since the last
  // line is picked up.
  print.suffix = container->log_identifier;
  return &print;
}

// Nested levels still log through `top`, so the whole tree uses one print record; `container`
// serves only for the walk.
void DumpItems(void* top, DictionaryStruct* container, int indent) {
  for (DictionaryItem* item = container->first; item != nullptr; item = item->next) {
    // Skipping a private item also skips everything below it.
    if ((item->type_flags & kDictionaryItemPrivate) != 0 && container->private_keys) continue;
    const char* key = item->key.has_value() ? item->key->c_str() : "";
    const char* type = kTypes[item->Type()];
    if (item->child != nullptr) {
      Dictionary_LogTabbed(top, indent, "%s (%s)", key, type);
      DumpItems(top, Filled(item->child), indent + 1);
      continue;
    }
    std::string_view text;
    BufferOf(item, &text);
    Dictionary_LogTabbed(top, indent, "%s=%.*s (%s)", key, static_cast<int>(text.size()), text.data(), type);
  }
}

}  // namespace

bool Dictionary_Log(void* dictionary, const char* format, ...) {
  ClassPrintStruct* print = PrintRecord(dictionary);
  va_list args;
  va_start(args, format);
  const bool result = ClassPrint_VLog(print, 0, format, args);
  va_end(args);
  return result;
}

bool Dictionary_LogTabbed(void* dictionary, int indent, const char* format, ...) {
  ClassPrintStruct* print = PrintRecord(dictionary);
  va_list args;
  va_start(args, format);
  const bool result = ClassPrint_VLog(print, indent, format, args);
  va_end(args);
  return result;
}

bool Dictionary_Dump(void* dictionary) {
  CHECK_DICTIONARY(dictionary);
  DictionaryStruct* container = AsContainer(dictionary);
  const char* header_type = kTypes[kDictionaryTypeDictionary];
  if (container->first == nullptr) return Dictionary_LogTabbed(dictionary, 0, "%s (%s)", "", header_type);
  int indent = 0;
  // The first item alone picks the layout: if it has a key, a header is printed and the items move
  // in one step; otherwise they start at indent 0 with no header.
  if (container->first->key.has_value()) {
    Dictionary_LogTabbed(dictionary, 0, "%s (%s)", "", header_type);
    indent = 1;
  }
  DumpItems(dictionary, container, indent);
  return true;
}
