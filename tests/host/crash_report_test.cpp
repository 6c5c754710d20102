// Crash reporting in the process: when the handler is installed, which
// files count as unsent, which ids name a report, and deletion.
#include "host/crash-report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/data/dictionary.h"
#include "core/runtime/cmdline.h"
#include "core/web/analytics.h"
#include "host/breakpad.h"
#include "tests/support/temp_dir.h"

namespace {

// Fixed answers for SetDebuggerOverride, so the result does not depend on whether the test itself
// runs under a debugger.
bool Attached() { return true; }
bool Detached() { return false; }

class CrashReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char program[] = "tarnex";
    char* argv[] = {program, nullptr};
    CommandLine_Init(1, argv);
  }
  // What the tests change outlives the fixture object, so it is undone here: the handler goes
  // while dir_ still exists, and the override is cleared.
  void TearDown() override {
    host::CrashReport::Remove();
    host::CrashReport::SetDebuggerOverride(nullptr);
    // An empty configuration replaces the crashDump filter one of the tests loads, which would
    // otherwise keep later tests from installing the handler.
    void* config = Dictionary_Create();
    core::Analytics::Get().LoadConfigFromDictionary(config);
    Dictionary_Release(&config);
    CommandLine_Remove();
  }
  test::TempDir dir_;
};

// Init returns true even when it installs nothing, so only IsInstalled tells the two cases apart.
TEST_F(CrashReportTest, UnderADebuggerOnlyForcingInstalls) {
  host::CrashReport::SetDebuggerOverride(Attached);
  EXPECT_TRUE(host::CrashReport::Init(dir_.path().c_str(), false));
  EXPECT_FALSE(host::Breakpad::IsInstalled());
  EXPECT_TRUE(host::CrashReport::Init(dir_.path().c_str(), true));
  EXPECT_TRUE(host::Breakpad::IsInstalled());
  EXPECT_EQ(host::CrashReport::GetCrashDirectory(), dir_.path());
  // A second Init replaces the handler; Remove ends it.
  EXPECT_TRUE(host::CrashReport::Init(dir_.path().c_str(), true));
  EXPECT_TRUE(host::Breakpad::IsInstalled());
  EXPECT_TRUE(host::CrashReport::Remove());
  EXPECT_FALSE(host::Breakpad::IsInstalled());
}

TEST_F(CrashReportTest, AConfigurationThatFiltersCrashDumpsInstallsNothing) {
  // No debugger and a forced Init: the filter is the one reason left for installing nothing.
  host::CrashReport::SetDebuggerOverride(Detached);
  void* config = Dictionary_Create();
  Dictionary_SetBooleanByPath(config, "analytics.crashDump", false);
  core::Analytics::Get().LoadConfigFromDictionary(config);
  Dictionary_Release(&config);
  EXPECT_TRUE(host::CrashReport::Init(dir_.path().c_str(), true));
  EXPECT_FALSE(host::Breakpad::IsInstalled());
}

// The two names must share their stem, and ".dmp" must end the name: "x.dmp.txt" is no dump,
// although "x.dmp.json" lies beside it.
TEST_F(CrashReportTest, OnlyADumpWithItsCompanionIsUnsent) {
  const struct {
    const char* files;  // blank-separated names
    bool unsent;
  } rows[] = {
      {"", false},
      {"a.dmp", false},
      {"a.json", false},
      {"dmp dmp.json", false},
      {"a.dmp b.json", false},
      {"a.dmp a.json", true},
      {"x.dmp.txt x.dmp.json", false},
  };
  for (const auto& row : rows) {
    // A new folder for each row, so files of earlier rows cannot count.
    test::TempDir dir;
    std::string files = row.files;
    // For "a.dmp a.json" the blank at 5 ends the first name, the next starts at 6, and the missing
    // second blank is capped to the size, 12. An empty text writes no file.
    for (size_t at = 0; at < files.size();) {
      const size_t end = std::min(files.find(' ', at), files.size());
      test::WriteFile(dir / files.substr(at, end - at), "x");
      at = end + 1;
    }
    host::CrashReport::Remove();
    host::CrashReport::SetDebuggerOverride(Attached);
    // Forced so the directory is stored; the handler it starts is this
    // test program, which serves as one before its main.
    host::CrashReport::Init(dir.path().c_str(), true);
    EXPECT_EQ(host::CrashReport::HasUnsentDumps(), row.unsent) << row.files;
  }
}

TEST_F(CrashReportTest, AnIdIsOneToSixtyFourLowercaseHexDigitsOrDashes) {
  const struct {
    // A std::string with an explicit length keeps the NUL in "a\0b"; as a C string it would end
    // after "a", which is valid.
    std::string id;
    bool valid;
  } rows[] = {
      {"0f6b2c1e-5d7a-4c3b-9e8f-1a2b3c4d5e6f", true},
      {"a", true},
      {std::string(64, 'f'), true},
      {"", false},
      {std::string(65, 'f'), false},
      {"../x", false},
      {"A", false},
      {"a.b", false},
      {"a/b", false},
      {"g", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& row : rows) EXPECT_EQ(host::CrashReport::IsValidId(row.id), row.valid) << row.id;
}

TEST_F(CrashReportTest, DeleteDumpIsTrueOnlyWhenBothFilesWentAndAnInvalidIdTouchesNothing) {
  host::CrashReport::SetDebuggerOverride(Attached);
  host::CrashReport::Init(dir_.path().c_str(), true);
  test::WriteFile(dir_ / "ab.dmp", "x");
  test::WriteFile(dir_ / "ab.json", "[]");
  test::WriteFile(dir_ / "cd.dmp", "x");
  EXPECT_TRUE(host::CrashReport::DeleteDump("ab"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "ab.dmp"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "ab.json"));
  // Without cd.json the result is false, yet the dump is deleted all the same: false does not mean
  // that nothing changed.
  EXPECT_FALSE(host::CrashReport::DeleteDump("cd"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "cd.dmp"));

  // With "in" as the crash directory, "../x" would lead to the real x.dmp and x.json one level up.
  // The refusals below therefore come from the id, not from missing files.
  std::filesystem::create_directories(dir_ / "in");
  host::CrashReport::Init((dir_ / "in").c_str(), true);
  test::WriteFile(dir_ / "x.dmp", "x");
  test::WriteFile(dir_ / "x.json", "[]");
  EXPECT_FALSE(host::CrashReport::DeleteDump("../x"));
  EXPECT_FALSE(host::CrashReport::SendDump("../x"));
  EXPECT_FALSE(host::CrashReport::DeleteDump(nullptr));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "x.dmp"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "x.json"));
}

}  // namespace
