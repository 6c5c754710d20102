/*
 * Opens a file, widening owner permission bits to everyone: 0x180 becomes 0666 before the umask.
 */
#include <fcntl.h>

#include "core/platform-file.h"

int Platform_Open(const char* path, int flags, int share, int permission) {
  mode_t mode = 0;
  if (permission & 0x100) mode |= 0444;
  if (permission & 0x80) mode |= 0222;
  if (permission & 0x40) mode |= 0111;
  return open(path, flags, mode);
}
