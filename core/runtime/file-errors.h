// Injected file errors for tests of the file layers, and a recorder of the
// calls that make data durable. No part of the system sets either; a program
// may point file_errors_ or file_calls_ at one of its own.
#pragma once

#include <mutex>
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

// The durability calls of the platform layer in the order they ended well:
// "datasync <path>", "syncfs <path>", "syncdir <path>" and "rename <from>
// <to>" (a descriptor's path as /proc/self/fd names it). Any thread.
struct FileCalls {
  std::mutex lock;
  std::vector<std::string> calls;
};

extern FileCalls* file_calls_;

// Adds one call to file_calls_ when it is set.
void FileCallRecord(const std::string& call);

}  // namespace test::UnitTest
