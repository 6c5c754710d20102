// Log lines of the document handles (metafile, alias, catalog): formatted,
// prefixed with the handle's name and handed to the owner's log callback,
// or to the process log without one.
#pragma once

#include <cstdarg>

namespace base {

using DocumentLogCallback = bool (*)(void* user, const char* format, ...);

bool DocumentLogV(DocumentLogCallback log, void* user, const char* prefix, const char* format, va_list args);

}  // namespace base
