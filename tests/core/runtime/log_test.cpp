/*
 * Drives the log through whole core sessions and compares what reached the console or the file.
 * The shared fixture fixes the zone, the clock and a temporary directory, so expected lines can be
 * written out with a constant time stamp. Where a ScopedCore sits in its own block, the session
 * ends at the brace, before the output is judged. Further tests cover verbose filters, the binary
 * dump through a collecting callback, and logging while the process exits.
 */
#include "core/runtime/debug.h"
#include "core/runtime/log-internal.h"
#include "core/runtime/log-last-error.h"
#include "core/runtime/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/platform/platform-thread.h"
#include "core/text/str-printf.h"
#include "tests/support/core_environment.h"
#include "tests/support/fake_time.h"
#include "tests/support/temp_dir.h"

namespace {

// 2026-12-13T22:04:57.250 UTC.
constexpr double kNoon = 1797199497.25;
// How the log writes kNoon in UTC. The offset is cut to whole hours when it has no minutes, and
// the blank at the end belongs to the stamp.
constexpr char kStamp[] = "2026-12-13T22:04:57.250+00 ";

class LocalZone {
 public:
  // The member is built before the body runs, so tzset already reads the given zone.
  explicit LocalZone(const char* zone) : env_("TZ", zone) { tzset(); }
  ~LocalZone() { tzset(); }

 private:
  test::ScopedEnv env_;
};

// Any failure of stat counts as absent, not just a missing file.
bool FileExists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

// The lines of a file after the log header (which ends with "Command Line:").
std::vector<std::string> BodyLines(const std::string& path) {
  const std::string text = test::ReadFile(path);
  std::vector<std::string> lines;
  // Text without a command line has no header to skip, so reading starts at 0 and the whole file
  // counts as body.
  size_t start = text.find("Command Line: ");
  start = start == std::string::npos ? 0 : text.find('\n', start) + 1;
  // Text after the last newline is not returned, so a line written without its end shows up as
  // missing.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// The members exist before a test body runs and outlive it. A ScopedCore made in a test therefore
// starts under the fixed zone and clock, and ends while its directory still exists.
class LogTest : public ::testing::Test {
 protected:
  std::string Path(const char* name) const { return dir_ / name; }

  LocalZone zone_{"UTC"};
  test::TempDir dir_;
  test::FakeTime time_{1000.0, kNoon};
};

TEST_F(LogTest, NothingIsWrittenWithoutConsoleOrFile) {
  test::ScopedCore core(0, Path("off.log").c_str());
  ::testing::internal::CaptureStdout();
  // Both calls report success: having nowhere to write is not a failure.
  EXPECT_TRUE(Log_PrintInt(kLogLevelError, __FILE__, __LINE__, 0, "lost"));
  EXPECT_TRUE(Log_PrintString("lost"));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(core::Log().IsEnabled());
  EXPECT_FALSE(FileExists(Path("off.log")));
}

// A failed start says why even when nothing is logged: the last error's
// message is kept whether or not a line was written.
TEST_F(LogTest, TheLastErrorIsKeptWithOrWithoutALog) {
  {
    test::ScopedCore core(0, Path("off.log").c_str());
    EXPECT_EQ(Log_GetLastError(), "");
    LOG_ERROR("Unable to open %s (%d)", "app.json", 2);
    LOG_WARNING("not an error");
    EXPECT_EQ(Log_GetLastError(), "Unable to open app.json (2)");
  }
  test::ScopedCore core(kDebugFlagLog, Path("on.log").c_str());
  EXPECT_EQ(Log_GetLastError(), "") << "a new log starts without one";
  LOG_ERROR("first");
  LOG_ERROR("second %.1f", 0.5);
  // Neither information nor warnings replace the kept message; a later error does, as the second
  // one has just done.
  LOG_INFO("not an error");
  EXPECT_EQ(Log_GetLastError(), "second 0.5");
}

TEST_F(LogTest, ConsoleAloneLogsInfoWithProcessId) {
  ::testing::internal::CaptureStdout();
  {
    // The console alone sets the level to INFO, which hides the debug line, and its lines carry
    // the process id after the stamp. The file name is ignored because kDebugFlagLog is not set.
    test::ScopedCore core(kDebugFlagConsole, Path("console.log").c_str());
    EXPECT_TRUE(core::Log().IsEnabled());
    EXPECT_EQ(core::Log().GetLevel(), kLogLevelInfo);
    LOG_DEBUG("hidden");
    LOG_INFO("shown %d", 7);
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string pid = String_Print("[%d] ", getpid());
  EXPECT_NE(out.find(kStamp + pid + "Log Level: INFO\n"), std::string::npos) << out;
  EXPECT_NE(out.find(kStamp + pid + "INFO - shown 7\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("hidden"), std::string::npos);
  EXPECT_FALSE(FileExists(Path("console.log")));
}

// What Log_IsLevelTaken answers is what a line at that level does.
TEST_F(LogTest, LevelTakenAsALineWouldBeWritten) {
  // Without a target even an error is not taken. The console alone stops at INFO, while a log file
  // lets DEBUG through.
  const struct {
    int flags;
    int level;
    bool taken;
  } cases[] = {
      {0, kLogLevelError, false},
      {kDebugFlagConsole, kLogLevelInfo, true},
      {kDebugFlagConsole, kLogLevelDebug, false},
      {kDebugFlagLog, kLogLevelDebug, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags << " level " << c.level);
    const std::string path = Path("taken.log");
    // The cases share one path, so a probe line left by an earlier case would count as written by
    // this one.
    std::remove(path.c_str());
    ::testing::internal::CaptureStdout();
    {
      test::ScopedCore core(c.flags, path.c_str());
      EXPECT_EQ(Log_IsLevelTaken(c.level), c.taken);
      Log_PrintInt(c.level, __FILE__, __LINE__, 0, "probe line");
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    const bool written = out.find("probe line") != std::string::npos ||
                         (FileExists(path) && test::ReadFile(path).find("probe line") != std::string::npos);
    EXPECT_EQ(written, c.taken);
  }
}

TEST_F(LogTest, FileLineShapes) {
  const std::string path = Path("shapes.log");
  test::ScopedCore core(kDebugFlagLog, path.c_str());
  EXPECT_EQ(core::Log().GetLevel(), kLogLevelDebug);
  // An indent of 2 becomes 8 blanks, four for each step. 1000 would give 4000 but is capped at
  // 512, and a negative indent gives none.
  Log_PrintInt(kLogLevelWarning, __FILE__, __LINE__, 2, "value %d", 5);
  Log_PrintInt(kLogLevelDebug, __FILE__, __LINE__, 1000, "deep");
  Log_PrintInt(kLogLevelInfo, __FILE__, __LINE__, -3, "flat");
  Log_PrintString("plain");
  core::Log().Write(kLogLevelError, "written");
  // Log_PrintString takes no level, so the raised threshold drops the warning and lets the string
  // after it through.
  core::Log().SetLevel(kLogLevelError);
  LOG_WARNING("filtered");
  Log_PrintString("header lines pass every level");
  const std::vector<std::string> expected = {
      std::string(kStamp) + "WARNING -         value 5",
      std::string(kStamp) + "DEBUG - " + std::string(512, ' ') + "deep",
      std::string(kStamp) + "INFO - flat",
      std::string(kStamp) + "plain",
      std::string(kStamp) + "ERROR - written",
      std::string(kStamp) + "header lines pass every level",
  };
  EXPECT_EQ(BodyLines(path), expected);
}

TEST_F(LogTest, HeaderLines) {
  const std::string path = Path("header.log");
  { test::ScopedCore core(kDebugFlagLog, path.c_str()); }
  const std::string text = test::ReadFile(path);
  // rfind with position 0 can match only at the very start, which makes this a test of the first
  // two lines together.
  EXPECT_EQ(text.rfind(std::string(kStamp) + "Log Level: DEBUG\n" + kStamp + "Log Filename: " + path + "\n", 0), 0u)
      << text;
  EXPECT_NE(text.find("File Version: 8.0.43\n"), std::string::npos);
  EXPECT_NE(text.find("Product Version: tarnex 8.0.43\n"), std::string::npos);
  EXPECT_NE(text.find("Command Line: "), std::string::npos);
  EXPECT_EQ(text.find("Company:"), std::string::npos);
}

TEST_F(LogTest, TimestampCarriesTheLocalOffset) {
  LocalZone india("Asia/Kolkata");
  const std::string path = Path("zone.log");
  test::ScopedCore core(kDebugFlagLog, path.c_str());
  Log_PrintString("x");
  // 22:04:57 UTC plus 5:30 is 03:34:57 on the next day, so the date has to change along with the
  // hour.
  EXPECT_EQ(BodyLines(path).front(), "2026-12-14T03:34:57.250+05:30 x");
}

TEST_F(LogTest, ThreadIdsWhenAsked) {
  const std::string path = Path("thread.log");
  test::ScopedCore core(kDebugFlagLog | kDebugFlagThread, path.c_str());
  LOG_INFO("main");
  int worker_id = 0;
  std::thread([&worker_id] {
    // Read inside the worker because the call answers for the calling thread. The join below has
    // to come before worker_id is used, as the worker writes it without a lock.
    worker_id = Platform_ThreadGetCurrentId();
    LOG_INFO("worker");
  }).join();
  const std::vector<std::string> lines = BodyLines(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], kStamp + String_Print("T%X INFO - main", Platform_ThreadGetCurrentId()));
  EXPECT_EQ(lines[1], kStamp + String_Print("T%X INFO - worker", worker_id));
}

TEST_F(LogTest, AppendKeepsAnEarlierLog) {
  const std::string path = Path("append.log");
  ASSERT_TRUE(test::WriteFile(path, "earlier\n"));
  { test::ScopedCore core(kDebugFlagLog | kDebugFlagAppend | kDebugFlagCommit, path.c_str()); }
  // The session with the append flag leaves the old text in front of its own lines. The next one,
  // without that flag, starts the file afresh and the old text is gone.
  EXPECT_EQ(test::ReadFile(path).rfind("earlier\n", 0), 0u);
  { test::ScopedCore core(kDebugFlagLog, path.c_str()); }
  EXPECT_EQ(test::ReadFile(path).find("earlier"), std::string::npos);
}

TEST_F(LogTest, CacheUntilFirstError) {
  const std::string path = Path("cache.log");
  ::testing::internal::CaptureStdout();
  {
    test::ScopedCore core(kDebugFlagLog | kDebugFlagConsole, path.c_str());
    // From here on lines for the file are held back until an error arrives. It writes the held
    // lines in their order, then itself, and later lines go straight to the file again.
    core::Log().CacheUntilError();
    const std::vector<std::string> before = BodyLines(path);
    LOG_DEBUG("cached one");
    LOG_INFO("cached two");
    EXPECT_EQ(BodyLines(path), before);
    LOG_ERROR("failure");
    LOG_DEBUG("after");
    const std::vector<std::string> lines = BodyLines(path);
    const std::vector<std::string> expected = {
        std::string(kStamp) + "DEBUG - cached one", std::string(kStamp) + "INFO - cached two",
        std::string(kStamp) + "ERROR - failure", std::string(kStamp) + "DEBUG - after"};
    // The header and whatever preceded the cache may stand in front, so just the last four lines
    // are compared.
    EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()), expected);
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Equal first and last positions mean at most one occurrence, but they are also equal when the
  // text is missing; the next check rules that out. Together they prove that the line reached the
  // console exactly once.
  EXPECT_EQ(out.find("cached one"), out.rfind("cached one")) << "the cache reached the console again";
  EXPECT_NE(out.find("cached one"), std::string::npos);
}

TEST_F(LogTest, CacheDropsLinesBeyondItsLimit) {
  const std::string path = Path("limit.log");
  test::ScopedCore core(kDebugFlagLog, path.c_str());
  core::Log().CacheUntilError();
  const std::string filler(1000, 'x');
  // Lines of 1038 bytes: the 10th takes the cache beyond 10239 bytes.
  for (int i = 1; i <= 11; ++i) LOG_INFO("%02d %s", i, filler.c_str());
  LOG_ERROR("failure");
  const std::string text = test::ReadFile(path);
  // The limit is checked before a line is added. Nine lines make 9342 bytes, so the tenth is still
  // taken whole and brings the cache to 10380; the eleventh finds it over the limit and is
  // dropped. The error is written regardless.
  EXPECT_NE(text.find("INFO - 10 x"), std::string::npos);
  EXPECT_EQ(text.find("INFO - 11 x"), std::string::npos);
  EXPECT_NE(text.find("ERROR - failure"), std::string::npos);
}

TEST_F(LogTest, UnopenableFileRetriesThenTriesOnce) {
  // A regular file stands where the path needs a directory, so opening anything below it fails.
  const std::string blocker = Path("blocker");
  ASSERT_TRUE(test::WriteFile(blocker, ""));
  test::ScopedCore core(kDebugFlagLog, Path("ok.log").c_str());
  core::Log().SetFilename(blocker + "/x.log");
  const long long slept = time_.SleptMilliseconds();
  LOG_INFO("first");
  // The retries for the first line sleep 900 ms in all. The second line adds nothing, as after
  // such a failure the open is tried once, and a log that cannot be opened does not hold up every
  // line.
  EXPECT_EQ(time_.SleptMilliseconds() - slept, 900);
  LOG_INFO("second");
  EXPECT_EQ(time_.SleptMilliseconds() - slept, 900);

  // With a directory in the file's place the single try succeeds, and that success gives the next
  // failure its full number of tries again.
  ASSERT_EQ(unlink(blocker.c_str()), 0);
  ASSERT_EQ(mkdir(blocker.c_str(), 0700), 0);
  LOG_INFO("third");
  EXPECT_NE(test::ReadFile(blocker + "/x.log").find("INFO - third"), std::string::npos);
  // The test does not create this directory itself, yet the rmdir below needs it to exist. Putting
  // a file in its place makes the open fail once more, which adds another 900 ms and gives 1800.
  core::Log().SetFilename(Path("missing/dir/") + "y.log");
  ASSERT_EQ(rmdir(Path("missing/dir").c_str()), 0);
  ASSERT_TRUE(test::WriteFile(Path("missing/dir"), ""));
  LOG_INFO("fourth");
  EXPECT_EQ(time_.SleptMilliseconds() - slept, 1800) << "the open tries were not restored";
}

TEST_F(LogTest, FileNames) {
  const int pid = getpid();
  // Parts go in front of the last extension in a fixed order: date as month.day.year, label, then
  // P and the process id. An empty label adds nothing, and a name without an extension gets .log.
  // The dot in the directory a.b must not be taken for the start of an extension, which the bare
  // name "host" shows.
  struct Case {
    const char* base;
    int flags;
    const char* label;
    std::string name;
  } const cases[] = {
      {"host.developer.log", 0, "", "host.developer.log"},
      {"host.developer.log", kDebugFlagPerDay | kDebugFlagAppend, "", "host.developer.12.13.2026.log"},
      {"host.developer.log", kDebugFlagPerProcess | kDebugFlagAppend, "", String_Print("host.developer.P%d.log", pid)},
      {"host.developer.log", kDebugFlagPerDay | kDebugFlagPerProcess | kDebugFlagAppend, "crash",
       String_Print("host.developer.12.13.2026.crash.P%d.log", pid)},
      {"host", 0, "", "host.log"},
      {"host.txt", 0, "web", "host.web.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedCore core(kDebugFlagLog | c.flags, Path("unused.log").c_str());
    // The flags come from the running session and the label from the command line, so a second
    // Init on the live log is enough to build each name.
    core::Log().Init(String_Print("tarnex --debugfileid=%s", c.label).c_str(), Path("a.b/") + c.base);
    EXPECT_EQ(core::Log().GetFilename(), Path("a.b/") + c.name);
  }
}

TEST_F(LogTest, SiblingFileNames) {
  test::ScopedCore core(0, Path("host.developer.log").c_str());
  // The given name takes the place of the last extension, so "log" becomes "credits.txt". An empty
  // name removes the extension together with its dot.
  EXPECT_EQ(core::Log().GetFilename("credits.txt"), Path("host.developer.credits.txt"));
  EXPECT_EQ(core::Log().GetFilename(""), Path("host.developer"));
}

TEST_F(LogTest, PerDayLogContinuesInANewFileAfterMidnight) {
  time_.Advance(6800);  // 23:58:17
  test::ScopedCore core(kDebugFlagLog | kDebugFlagPerDay | kDebugFlagAppend, Path("day.log").c_str());
  LOG_INFO("before midnight");
  // 23:58:17 plus 300 seconds is 00:03:17 on the next day. The following line alone has to move
  // the log to the new file, with no restart in between.
  time_.Advance(300);
  LOG_INFO("after midnight");
  EXPECT_NE(test::ReadFile(Path("day.12.13.2026.log")).find("before midnight"), std::string::npos);
  const std::string next = test::ReadFile(Path("day.12.14.2026.log"));
  EXPECT_EQ(next.find("before midnight"), std::string::npos);
  EXPECT_NE(next.find("2026-12-14T00:03:17.250+00 INFO - after midnight"), std::string::npos) << next;
}

// core_ belongs to the derived class, so it starts after the zone, directory and clock of the base
// and ends before them. Parse runs Init again on the live log, and the new filter replaces the one
// before it.
class VerboseTest : public LogTest {
 protected:
  void Parse(const char* value) {
    core::Log().Init(String_Print("tarnex --verbose=%s", value).c_str(), Path("verbose.log"));
  }
  test::ScopedCore core_{kDebugFlagLog, Path("verbose.log").c_str()};
};

TEST_F(VerboseTest, LastMatchWinsExclusionEnds) {
  // An item without a number grants level 1, so the star gives Window 1 but not 2. NetSocket
  // matches the star and the last item, and the later one wins with 3. A match with an exclamation
  // mark refuses even level 0, and case does not matter.
  Parse("*,!Secret*,3net*");
  EXPECT_TRUE(Log_IsVerboseLevel("Window", 1));
  EXPECT_FALSE(Log_IsVerboseLevel("Window", 2));
  EXPECT_FALSE(Log_IsVerboseLevel("SecretNet", 0));
  EXPECT_FALSE(Log_IsVerboseLevel("secretive", 0));
  EXPECT_TRUE(Log_IsVerboseLevel("NetSocket", 3));
  EXPECT_EQ(core::Log().GetVerboseLevel("NETSOCKET"), 3);
}

TEST_F(VerboseTest, NumberForms) {
  // No value means that the name is granted nothing, whether it is excluded or simply not listed.
  // A number too large is capped: 99999999999 becomes 0x7ffffffe, one below the largest 32-bit
  // int.
  struct Case {
    const char* value;
    const char* name;
    std::optional<int> level;
  } const cases[] = {
      {"010Foo", "Foo", 8},            // octal
      {"0x2Zed", "x2Zed", 2},          // hexadecimal; only the decimal digits are skipped
      {"7", "", 7},                    // a number alone names the empty component
      {"!2Foo", "Foo", std::nullopt},  // digits after the exclusion are skipped
      {"a,,b", "", 1},                 // an empty item between commas
      {"a,", "", std::nullopt},        // a trailing comma adds no item
      {"99999999999Big", "Big", 0x7ffffffe},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Parse(c.value);
    EXPECT_EQ(core::Log().GetVerboseLevel(c.name), c.level);
  }
}

TEST_F(VerboseTest, VerboseAllGrantsLevelZero) {
  Parse("Foo");
  // The flag overrides the filter instead of adding to it: an unlisted name gets level 0, while
  // Foo loses the level 1 that its own item would grant.
  Debug_SetFlags(Debug_Flags() | kDebugFlagVerboseAll);
  EXPECT_TRUE(Log_IsVerboseLevel("Anything", 0));
  EXPECT_FALSE(Log_IsVerboseLevel("Foo", 1));
}

TEST(VerboseDeathTest, NullName) {
  EXPECT_DEATH(core::Log().GetVerboseLevel(nullptr), "ABORT - Pointer is NULL");
}

TEST(LogLevels, Names) {
  EXPECT_STREQ(Log_TranslateLevel(kLogLevelWarning), "WARNING");
  EXPECT_STREQ(Log_TranslateLevel(kLogLevelDebug), "DEBUG");
  // Numbers on either side of the valid range fall back to ERROR, so a wrong level still has a
  // printable name.
  EXPECT_STREQ(Log_TranslateLevel(-1), "ERROR");
  EXPECT_STREQ(Log_TranslateLevel(4), "ERROR");
}

// Stands in for a log as the target of the dump. The user pointer must be a vector of strings,
// which nothing checks, and the arguments are formatted at once because they are valid only during
// the call.
bool Collect(void* user, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string line;
  String_VPrintFormat(format, line, args);
  va_end(args);
  static_cast<std::vector<std::string>*>(user)->push_back(line);
  return true;
}

TEST(LogPrintBinary, Layout) {
  const std::string blank(3, ' ');
  auto blanks = [&blank](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += blank;
    return out;
  };
  // A dump line covers 16 bytes and starts at a multiple of 16; each cell without a byte takes
  // three blanks. Offset 5 gives 5 empty cells, 3 bytes and 8 empty cells. Offset 30 falls in the
  // line at 0x10 after 14 empty cells, so two bytes fit there and the other two open the line at
  // 0x20.
  struct Case {
    bool characters;
    int offset;
    std::string data;
    std::vector<std::string> lines;
  } const cases[] = {
      {false, 5, "ABC", {"00000000: " + blanks(5) + "41 42 43 " + blanks(8)}},
      {true, 5, "ABC", {"00000000: " + blanks(5) + "41 42 43 " + blanks(8) + "[      ABC         ]"}},
      {true, 30, std::string("%\x01z\x7f", 4),
       {"00000010: " + blanks(14) + "25 01 ", "00000020: 7A 7F " + blanks(14)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    std::vector<std::string> lines;
    EXPECT_TRUE(Log_PrintBinaryInt(&lines, Collect, c.characters, c.offset,
                                   reinterpret_cast<const uint8_t*>(c.data.data()), static_cast<int>(c.data.size())));
    std::vector<std::string> expected = c.lines;
    // Adds the character column of the two-line case. The percent sign is shown as a dot just like
    // the bytes 0x01 and 0x7F, and only the z appears as itself.
    if (c.offset == 30) {
      expected[0] += "[               .. ]";
      expected[1] += "[ z.               ]";
    }
    EXPECT_EQ(lines, expected);
  }
}

TEST(LogPrintBinary, NothingToPrint) {
  std::vector<std::string> lines;
  const uint8_t byte = 0;
  EXPECT_TRUE(Log_PrintBinaryInt(&lines, Collect, true, 0, &byte, 0));
  EXPECT_TRUE(lines.empty());
  // A missing callback is answered with false, whereas a length of 0 counts as success.
  EXPECT_FALSE(Log_PrintBinaryInt(&lines, nullptr, true, 0, &byte, 1));
}

}  // namespace

namespace {

// Logs from its destructor, as a static object of a library may at exit.
struct LogsWhenDestroyed {
  ~LogsWhenDestroyed() { LOG_ERROR("Closing at exit (%d)", 7); }
};

}  // namespace

// The main thread's thread-local objects are destroyed before the static
// ones: a line logged from a static destructor must still be written, not
// reach a destroyed buffer.
TEST(LogAtExitDeathTest, AStaticDestructorLogsAfterTheThreadsTextsAreGone) {
  // The child logs once first, so the thread's buffers exist and exit has something to destroy
  // before the static object logs. std::exit runs both kinds of destructors, which abort or _exit
  // would not, and a crash in either would spoil the expected code 0.
  EXPECT_EXIT(
      {
        LOG_ERROR("Before exit (%d)", 1);
        static LogsWhenDestroyed logs;
        (void)logs;
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}
