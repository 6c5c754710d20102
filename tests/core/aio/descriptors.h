// The process's open descriptors, for tests that check a file or socket gave
// its descriptor back.
#pragma once

#include <dirent.h>

namespace test {

inline int OpenDescriptors() {
  int count = 0;
  DIR* directory = opendir("/proc/self/fd");
  while (dirent* entry = readdir(directory)) count += entry->d_name[0] != '.';
  closedir(directory);
  return count;  // the directory's own descriptor included, on both sides of a comparison
}

}  // namespace test
