/*
 * Loads, searches and frees a real shared library, the system's zlib, and then tries paths that
 * cannot be loaded. To prove that a home path is expanded, zlib is copied into a temporary home
 * and the loader is asked which file the symbol came from. The failure test reads the log file
 * afterwards to see which attempts left a line.
 */
#include "core/platform/platform-library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "core/platform/platform-dirs.h"
#include "core/runtime/debug.h"
#include "core/runtime/log.h"
#include "tests/support/core_environment.h"
#include "tests/support/temp_dir.h"

namespace {

using VersionFunction = const char* (*)();

// Asks the loader which file holds zlibVersion. RTLD_NOLOAD answers a handle only if the library
// is already in the process; otherwise it is loaded now. The handle is kept open, and the answer
// is empty when library or symbol is not found.
std::string SystemZlibPath() {
  void* library = dlopen("libz.so.1", RTLD_LAZY | RTLD_NOLOAD);
  if (library == nullptr) library = dlopen("libz.so.1", RTLD_LAZY);
  Dl_info info = {};
  const bool found = library != nullptr && dladdr(dlsym(library, "zlibVersion"), &info) != 0;
  return found ? info.dli_fname : "";
}

TEST(PlatformLibrary, LoadsLooksUpAndFrees) {
  void* library = Platform_LoadLibrary("libz.so.1", true);
  ASSERT_NE(library, nullptr);
  auto version = reinterpret_cast<VersionFunction>(Platform_GetProcAddress(library, "zlibVersion"));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version()[0], '1');
  EXPECT_EQ(Platform_GetProcAddress(library, "no_such_symbol_here"), nullptr);
  EXPECT_EQ(Platform_GetProcAddress(library, nullptr), nullptr);
  EXPECT_EQ(Platform_GetProcAddress(nullptr, "zlibVersion"), nullptr);
  EXPECT_TRUE(Platform_FreeLibrary(library));
}

TEST(PlatformLibrary, AHomePathIsResolved) {
  // Static storage lets the lambda below use it without a capture.
  static test::TempDir home;
  const std::string source = SystemZlibPath();
  ASSERT_FALSE(source.empty());
  ASSERT_TRUE(test::WriteFile(home / "copy.so", test::ReadFile(source)));
  const PlatformDirectoryHook previous = Platform_SetUserHomeOverride([] { return home.path(); });
  void* library = Platform_LoadLibrary("~/copy.so", true);
  // Restored before the first assertion on the result, since a failed ASSERT leaves the function
  // at once.
  Platform_SetUserHomeOverride(previous);
  ASSERT_NE(library, nullptr);
  Dl_info info = {};
  ASSERT_NE(dladdr(Platform_GetProcAddress(library, "zlibVersion"), &info), 0);
  // zlib is also loaded from its system path, so only the file name tells that the copy was used.
  EXPECT_EQ(std::string(info.dli_fname), home / "copy.so");
  EXPECT_TRUE(Platform_FreeLibrary(library));
}

TEST(PlatformLibrary, FailuresLogTheLoadersReasonWhenAsked) {
  test::TempDir dir;
  ASSERT_TRUE(test::WriteFile(dir / "text.so", "not a library"));
  test::ScopedCore core(kDebugFlagLog, (dir / "test.log").c_str());
  Log_SetLevel(kLogLevelDebug);
  const struct {
    std::string path;
    bool log;
    std::string line;  // empty: nothing logged
  } cases[] = {
      {dir / "missing.so", true,
       "Unable to load library (" + dir / "missing.so) (" + dir / "missing.so: cannot open shared object file: No such file or directory)"},
      {dir / "text.so", true, "Unable to load library (" + dir / "text.so) (" + dir / "text.so: "},
      {dir / "quiet.so", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Platform_LoadLibrary(c.path.c_str(), c.log), nullptr);
  }
  const std::string log = test::ReadFile(Log_GetFilename());
  for (const auto& c : cases) {
    if (!c.line.empty()) {
      // For text.so the expected line stops after the path, which leaves the loader's wording for
      // a malformed file open.
      EXPECT_NE(log.find(c.line), std::string::npos) << log;
    }
  }
  EXPECT_EQ(log.find("quiet.so"), std::string::npos) << log;
}

}  // namespace
