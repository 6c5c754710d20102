// The print function of handles whose owner may take their log lines: a
// handle keeps the owner's function and user, and its ClassPrintStruct's
// print function (ClassPrint_Forward) forwards each line to them.
#pragma once

#include <cstdarg>

#include "core/runtime/core-class.h"

// The log function an owner may give a handle for the handle's lines.
using ClassLogFunction = bool (*)(void* user, const char* format, ...);

// Formats one line (cut to 1023 bytes) and hands it to `log` (with `user`)
// as "%s", or, without a function, writes it to the process log at DEBUG.
// The answer is the function's; true for the process log.
bool ClassPrint_VForward(ClassLogFunction log, void* user, const char* format, va_list args);

// That print function for a handle type whose members `log` and `log_user`
// hold the owner's function and its user; `handle` is the handle.
template <typename Handle>
bool ClassPrint_Forward(void* handle, const char* format, ...) {
  Handle* owner = static_cast<Handle*>(handle);
  va_list args;
  va_start(args, format);
  const bool result = ClassPrint_VForward(owner->log, owner->log_user, format, args);
  va_end(args);
  return result;
}

// The handle's print record (member `print`), filled on first use: the
// handle's id (`header.id`), the component name, the verbose level not yet
// asked, and ClassPrint_Forward as print function.
template <typename Handle>
ClassPrintStruct* ClassPrint_Forwarding(Handle* handle, const char* name) {
  ClassPrintStruct& print = handle->print;
  if (print.print == nullptr) {
    print.id = handle->header.id;
    print.name = name;
    print.verbose = -1;
    print.print_user = handle;
    print.print = ClassPrint_Forward<Handle>;
  }
  return &print;
}
