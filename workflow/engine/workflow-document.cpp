// Workflow documents: the three ways a document reaches a workflow. Every
// load parses into a fresh dictionary first, so a failure leaves the
// document as it was.
#include <string>
#include <string_view>

#include "core/data/dictionary.h"
#include "core/files/path.h"
#include "core/formats/json.h"
#include "core/formats/yaml.h"
#include "core/text/str.h"
#include "workflow/engine/workflow-internal.h"

using workflow::impl::CheckWorkflow;

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Equal keys take the parsed value. Without append the document is emptied in place, so the
// workflow keeps the same dictionary handle.
bool MergeIn(Workflow* workflow, void* parsed, bool append) {
  if (!append) Dictionary_Reset(workflow->document);
  return Dictionary_Merge(workflow->document, parsed, kDictionaryMergeOverwrite);
}

// A freshly parsed document that replaces an empty one becomes the document
// itself: merging item by item would look every key up again.
bool TakeParsed(Workflow* workflow, void** parsed, bool append) {
  // On this path *parsed stays non-null and still belongs to the caller, which releases it after
  // the merge.
  if (append && Dictionary_ItemGetCount(workflow->document) != 0) return MergeIn(workflow, *parsed, true);
  // The handle itself changes here: a pointer fetched earlier through Workflow_GetDictionaryHandle
  // no longer names the workflow's document. Nulling *parsed tells the caller that its reference
  // has moved.
  Dictionary_Release(&workflow->document);
  workflow->document = *parsed;
  *parsed = nullptr;
  return true;
}

}  // namespace

void* Workflow_GetDictionaryHandle(Workflow* workflow) { return CheckWorkflow(workflow)->document; }

bool Workflow_CanCreateTask(Workflow* workflow, const char* name) {
  CheckWorkflow(workflow);
  CHECK_POINTER(name);
  return Dictionary_ContainsKey(workflow->document, name);
}

// Members are tried in list order and empty ones are skipped. For "build,test" with only "test" in
// the document, index 0 fails and index 1 is returned; running out of members gives an empty
// string.
std::string Workflow_GetFirstCreatableTask(Workflow* workflow, const char* list) {
  CheckWorkflow(workflow);
  CHECK_POINTER(list);
  for (int index = 0;; ++index) {
    const std::optional<std::string_view> member = String_ListGetMember(list, ',', true, index);
    if (!member) return "";
    const std::string name(*member);
    if (!name.empty() && Dictionary_ContainsKey(workflow->document, name.c_str())) return name;
  }
}

bool Workflow_LoadFile(Workflow* workflow, const char* path) {
  CheckWorkflow(workflow);
  CHECK_MAIN_THREAD();
  CHECK_POINTER(path);
  const std::string_view extension = Path_ParseExtension(path, false);
  void* parsed = Dictionary_Create();
  bool loaded = false;
  if (core::StringCaseEqualTo{}(extension, "json")) {
    core::JSON reader(parsed);
    loaded = reader.LoadFile(path);
  } else {
    core::YAML reader(parsed);
    loaded = reader.LoadFile(path);
  }
  // A file load always appends. A failed read never reaches TakeParsed, and parsed is then still
  // set, as it is after a merge, so the next line frees it.
  loaded = loaded && TakeParsed(workflow, &parsed, true);
  if (parsed != nullptr) Dictionary_Release(&parsed);
  if (!loaded) return false;
  // The macros are set only after a successful load, so a failed one leaves them alone.
  Workflow_AddMacro(workflow, "workflowPath", path);
  Workflow_AddMacro(workflow, "workflowDirectory", std::string(Path_RemoveFilename(std::string_view(path))).c_str());
  return true;
}

bool Workflow_LoadBuffer(Workflow* workflow, const char* text, int length, bool append) {
  CheckWorkflow(workflow);
  CHECK_MAIN_THREAD();
  if (length < 0) return false;
  if (length > 0) CHECK_POINTER(text);
  int start = 0;
  while (start < length && IsBlank(text[start])) ++start;
  void* parsed = Dictionary_Create();
  bool loaded = true;
  // An empty or all-blank text is an empty document.
  if (start < length) {
    const char* rest = text + start;
    const size_t size = static_cast<size_t>(length - start);
    // The first non-blank character picks the reader: "  {" goes to JSON, while a text starting
    // with "[" goes to YAML.
    if (*rest == '{') {
      core::JSON reader(parsed);
      loaded = reader.Load(rest, size);
    } else {
      core::YAML reader(parsed);
      loaded = reader.Load(rest, size);
    }
  }
  // For an empty text parsed has no items: without append it replaces the document, with append
  // nothing is added.
  loaded = loaded && TakeParsed(workflow, &parsed, append);
  if (parsed != nullptr) Dictionary_Release(&parsed);
  return loaded;
}

bool Workflow_LoadDictionary(Workflow* workflow, void* dictionary, bool append) {
  CheckWorkflow(workflow);
  CHECK_MAIN_THREAD();
  CHECK_POINTER(dictionary);
  return MergeIn(workflow, dictionary, append);
}
