// Injected file errors for tests of the file layers. No part of the system
// sets the table; a program may point file_errors_ at one of its own.
#pragma once

#include <string>
#include <vector>

namespace test::UnitTest {

struct FileErrors {
  struct Entry {
    std::string path;
    bool write;      // false: reads, true: writes
    int error;       // code the operation fails with
    int remaining;   // positive counts down, negative never runs out, 0 spent
  };
  std::vector<Entry> entries;

  // The code of the first live entry for this path (any letter case) and
  // kind, counting it down; 0 when none.
  int Get(const char* path, bool write);
};

extern FileErrors* file_errors_;

// The injected code for this file operation, or `default_code` when none.
int FileErrorGet(const char* path, bool write, int default_code);

}  // namespace test::UnitTest
