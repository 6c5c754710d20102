// Crash events and raw log lines.
#include <string>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/expand/str-expand.h"
#include "core/runtime/debug.h"
#include "core/runtime/log.h"
#include "core/web/analytics.h"
#include "workflow/task/task.h"
#include "workflow/app/workflow-app-internal.h"

using workflow::impl::App;

namespace {
constexpr const char* kAppVersion = "8.0.43";
}

bool WorkflowApp_FillCrashEvent(const char* kind, void* event) {
  CHECK_POINTER(kind);
  CHECK_POINTER(event);
  if (App().initialized) {
    void* macros = Dictionary_Create();
    Dictionary_Merge(macros, App().macros, kDictionaryMergeOverwrite | kDictionaryMergeSkipPrivate);
    // Crash reports leave the machine: no credentials in them.
    Task_MaskSecrets(macros);
    String_ExpandDictionary(macros, nullptr, WorkflowApp_ExpandKey);
    Dictionary_Merge(event, macros, kDictionaryMergeOverwrite | kDictionaryMergeSkipPrivate);
    Dictionary_Release(&macros);
  }
  return core::Analytics::Get().FillCrashEvent(kind, kAppVersion, event);
}

bool WorkflowApp_SendCrashEvent(const char* kind, void* event) {
  WorkflowApp_FillCrashEvent(kind, event);
  return Analytics_SendEvent("CrashDump", event);
}

bool WorkflowApp_Log(const char* text) {
  CHECK_POINTER(text);
  return Log_PrintString(text);
}

bool WorkflowApp_DebugPrint(const char* text) {
  CHECK_POINTER(text);
  std::string line = text;
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return Log_PrintString(line.c_str());
}

std::string WorkflowApp_GetDebugFilename() { return Log_GetFilename(); }

int WorkflowApp_GetDebugFlags() { return Debug_Flags(); }
