// Loads metafile documents in tests: written to a file, loaded through its
// file: URL on the main thread's queue, pumped until the load completes.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/metafile/metafile.h"
#include "core/files/path.h"
#include "tests/base/support/web_client.h"
#include "tests/support/main_thread.h"
#include "tests/support/temp_dir.h"

namespace test {

// Owns one metafile handle (and holds the web client its loader needs).
class ScopedMetaFile {
 public:
  // Pumps `main`, or a main thread of its own when none is given.
  explicit ScopedMetaFile(MainThread* main = nullptr)
      : own_(main == nullptr ? new MainThread() : nullptr), main_(main ? *main : *own_), metafile_(MetaFile_Create()) {}
  ~ScopedMetaFile() { MetaFile_Delete(&metafile_); }
  ScopedMetaFile(const ScopedMetaFile&) = delete;
  ScopedMetaFile& operator=(const ScopedMetaFile&) = delete;
  MetaFile* get() const { return metafile_; }

  // Loads the file at `path`; the load's code (and sub-code).
  int LoadPath(const std::string& path, int* sub_code = nullptr) { return LoadUrl(Path_ConvertToURL(path), sub_code); }
  // Loads the document at `url`; the load's code (and sub-code).
  int LoadUrl(const std::string& url, int* sub_code = nullptr) {
    MetaFile_Reset(metafile_);
    EXPECT_TRUE(MetaFile_Load(metafile_, url.c_str(), false));
    EXPECT_TRUE(main_.PumpUntil([&] { return !MetaFile_IsAlive(metafile_); }));
    int code = 0;
    int sub = 0;
    MetaFile_GetLastError(metafile_, &code, &sub);
    if (sub_code != nullptr) *sub_code = sub;
    return code;
  }
  // Loads the document text.
  int LoadText(const std::string& text, int* sub_code = nullptr) {
    const std::string path = dir_ / "meta.json";
    EXPECT_TRUE(WriteFile(path, text));
    return LoadPath(path, sub_code);
  }
  MainThread& main() { return main_; }

 private:
  std::unique_ptr<MainThread> own_;
  MainThread& main_;
  WebClient web_;
  TempDir dir_;
  MetaFile* metafile_;
};

}  // namespace test
