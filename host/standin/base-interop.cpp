// Base script classes stand-in: no class served.
#include "host/standin/base-interop.h"

bool BaseInterop_CreateInstance(const char*, char*, int, void*, InteropExecuteFunc, InteropInvokeFunc*,
                                InteropReleaseFunc*, InteropProcessFunc*, void**) {
  return false;
}
