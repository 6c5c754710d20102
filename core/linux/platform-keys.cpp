// No keyboard state is read yet: no start-up key is ever seen as held.
#include "core/core.h"
#include "core/platform-info.h"

bool Platform_GetDebugFlagsFromKey(int* flags) {
  CHECK_POINTER(flags);
  return false;
}
