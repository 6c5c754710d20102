/*
 * Answers the interop entry points with nothing behind them: init and remove succeed, and
 * CreateInstance refuses any class, leaving its outputs untouched.
 */
#include "skin/skin-interop.h"

bool SkinInterop_Init() { return true; }

bool SkinInterop_Remove() { return true; }

bool SkinInterop_CreateInstance(const char* class_name, char* id, int id_size, void* execute_user,
                                InteropExecuteFunc execute, InteropInvokeFunc* invoke, InteropReleaseFunc* release,
                                InteropProcessFunc* process, void** object) {
  return false;
}
