// Application macros: the last macro source of brace expansion, after a
// task's and its workflow's own.
#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/expand/key-provider.h"
#include "core/expand/str-expand.h"
#include "core/text/str.h"
#include "core/text/strw.h"
#include "workflow/app/workflow-app-internal.h"

using workflow::impl::App;

namespace workflow::impl {

// Stores the application's macros and resolves keys against them during string expansion.
// WorkflowApp_ExpandString passes WorkflowApp_ExpandKey to the expander as its callback, which
// tries three built-in keys before the dictionary, so a macro of the same name cannot replace
// them. Adding a macro takes this lock exclusively and resolving a key takes it shared. The entity
// conversions at the end use neither the macros nor the lock.
std::shared_mutex& MacroLock() {
  static std::shared_mutex lock;
  return lock;
}

}  // namespace workflow::impl

namespace {

constexpr const char* kAppVersion = "8.0.43";

// The caller holds the macro lock.
bool WriteMacro(const char* name, std::ostream& out) {
  void* macros = App().macros;
  const char* value = nullptr;
  int length = 0;
  if (macros == nullptr || !Dictionary_GetBufferPtrByKey(macros, name, &value, &length)) return false;
  out.write(value, length);
  return true;
}

std::atomic<int64_t> g_macro_changes{0};

}  // namespace

bool WorkflowApp_AddMacro(const char* name, const char* value) {
  CHECK_POINTER(name);
  CHECK_POINTER(value);
  std::unique_lock hold(workflow::impl::MacroLock());
  void* macros = App().macros;
  if (macros == nullptr) return false;
  // A private name replaces the plain one too: lookups ignore the "#".
  Dictionary_RemoveByKey(macros, name);
  // Counted before the set, so the count also moves when the set fails: the old value is already
  // gone by then.
  ++g_macro_changes;
  return Dictionary_SetStringByKey(macros, name, value);
}

void* WorkflowApp_GetMacroDictionaryHandle() { return App().macros; }

int64_t WorkflowApp_GetMacroChangeCount() { return g_macro_changes.load(); }

bool WorkflowApp_ExpandKey(void*, const char* key, const char* argument, std::ostream& out) {
  std::shared_lock hold(workflow::impl::MacroLock());
  if (core::expand::KeyIs(key, "restartArguments")) {
    out << App().restart_arguments;
    return true;
  }
  // Writes the first listed macro that exists: for "a,b,c" with only b and c defined, the value of
  // b. Spaces around a comma count as part of the name.
  if (core::expand::KeyIs(key, "macroCoalesce")) {
    std::string_view rest = argument != nullptr ? argument : "";
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      const std::string name(rest.substr(0, comma));
      if (WriteMacro(name.c_str(), out)) return true;
      // Without this break the last name would loop forever, since npos + 1 wraps to 0 and nothing
      // would be removed.
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    return false;
  }
  if (core::expand::KeyIs(key, "appVersion")) {
    out << kAppVersion;
    return true;
  }
  return WriteMacro(key, out);
}

std::string WorkflowApp_ExpandString(std::string_view text) {
  return String_Expand(text, nullptr, WorkflowApp_ExpandKey);
}

// Cuts the result to fit and always terminates it: 10 encoded bytes with size 6 give 5 bytes and
// the terminator, still returning true. Empty output returns false.
bool WorkflowApp_ConvertToEntitizedString(const char* text, char* buffer, int size) {
  CHECK_POINTER(text);
  CHECK_POINTER(buffer);
  if (size <= 0) return false;
  const std::string encoded = StringUtf8_EncodeString(text);
  const size_t copied = std::min(encoded.size(), static_cast<size_t>(size - 1));
  encoded.copy(buffer, copied);
  buffer[copied] = '\0';
  return copied > 0;
}

std::string WorkflowApp_ConvertFromEntitizedString(const char* text) {
  CHECK_POINTER(text);
  return StringUtf8_DecodeString(text);
}
