// URL opening with stand-in browsers and a stand-in desktop opener that
// record the arguments they were started with.
#include "core/desktop/url-open.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "core/platform/platform-process.h"
#include "tests/core/process/launch_support.h"
#include "tests/support/temp_dir.h"

namespace {

class UrlOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir((scope_.dir() / "bin").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((scope_.dir() / "empty").c_str(), 0755), 0);
    opener_ = Program("bin/xdg-open", "opener");
    browser_ = Program("browser", "browser");
  }

  // A program that appends "<name>|<argument count>|<each argument>|" and a
  // newline to the record.
  std::string Program(const std::string& path, const std::string& name) {
    // printf repeats its format for each remaining argument, so one "%s|" covers any number of
    // them, and the quoted "$@" keeps blanks inside an argument. printf and echo are shell
    // built-ins, which matters because PATH holds no system tools.
    return scope_.Script(path, "printf '%s|' " + name + " \"$#\" \"$@\" >> '" + record_ + "'; echo >> '" +
                                   record_ + "'");
  }

  // Every program started so far has ended and been reaped.
  static void WaitForStarted() {
    siginfo_t info = {};
    // WNOWAIT leaves an ended child unreaped, so that the launcher can still collect it itself.
    // The loop ends when waitid fails because no child is left.
    while (waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) == 0) {
      ASSERT_EQ(Platform_ProcessPendingReaps(), 0) << "a child the launcher does not know: " << info.si_pid;
    }
  }

  std::string Record() {
    // The opened program writes its record after Platform_UrlOpen has returned, so reading without
    // the wait could miss it.
    WaitForStarted();
    return test::ReadFile(record_);
  }

  test::LaunchScope scope_{false, false};
  const std::string record_ = scope_.dir() / "record";
  test::ScopedEnv path_{"PATH", (scope_.dir() / "bin").c_str()};
  std::string opener_;
  std::string browser_;
};

TEST_F(UrlOpen, WithoutBrowserTheOpenerGetsTheUrlAsOneArgument) {
  test::ScopedEnv browser("BROWSER", nullptr);
  // Holds blanks, quotes, a semicolon and a command substitution. An argument count of 1 with the
  // text unchanged shows that no shell split or ran it.
  const std::string url = "https://example.test/a b?q=\"x\";$(touch pwned)&r='1'#f";
  ASSERT_TRUE(Platform_UrlOpen(url.c_str()));
  EXPECT_EQ(Record(), "opener|1|" + url + "|\n");
}

// BROWSER is a list separated by colons. Blanks around a piece are trimmed, empty pieces are
// skipped, and a program that does not start passes the turn to the next. The desktop opener comes
// last.
TEST_F(UrlOpen, TheFirstBrowserThatStartsWinsOverTheOpener) {
  const struct {
    const char* name;
    std::string list;
    std::string record;
  } cases[] = {
      {"missing first", "missing:" + browser_, "browser|1|http://h/x y|\n"},
      {"blanks and empty pieces", " :: missing :  " + browser_ + " : ", "browser|1|http://h/x y|\n"},
      {"only missing ones", "missing:/no/such/browser", "opener|1|http://h/x y|\n"},
      {"empty", "", "opener|1|http://h/x y|\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(record_.c_str());
    test::ScopedEnv browser("BROWSER", c.list.c_str());
    ASSERT_TRUE(Platform_UrlOpen("http://h/x y"));
    EXPECT_EQ(Record(), c.record);
  }
}

TEST_F(UrlOpen, NothingToStartAnswersFalse) {
  test::ScopedEnv path("PATH", (scope_.dir() / "empty").c_str());
  test::ScopedEnv browser("BROWSER", "missing");
  EXPECT_FALSE(Platform_UrlOpen("https://example.test/"));
  EXPECT_EQ(Record(), "");
}

// A file URL is opened only for an existing regular file on this host that nobody may execute and
// that is not a ".desktop" entry in any letter case. Links are judged by what they point to.
TEST_F(UrlOpen, FileUrlsReachTheOpenerOnlyForDocuments) {
  test::ScopedEnv browser("BROWSER", nullptr);
  const test::TempDir& dir = scope_.dir();
  ASSERT_TRUE(test::WriteFile(dir / "note.txt", "text"));
  ASSERT_TRUE(test::WriteFile(dir / "my note.txt", "text"));
  ASSERT_TRUE(test::WriteFile(dir / "run.sh", "#!/bin/sh\n"));
  ASSERT_EQ(chmod((dir / "run.sh").c_str(), 0744), 0);
  ASSERT_TRUE(test::WriteFile(dir / "group.run", "#!/bin/sh\n"));
  // Only the group may execute this one, so a check of the owner's bits alone would let it
  // through.
  ASSERT_EQ(chmod((dir / "group.run").c_str(), 0610), 0);
  ASSERT_TRUE(test::WriteFile(dir / "app.desktop", "[Desktop Entry]\nExec=sh\n"));
  ASSERT_TRUE(test::WriteFile(dir / "APP.DESKTOP", "[Desktop Entry]\nExec=sh\n"));
  ASSERT_EQ(symlink((dir / "app.desktop").c_str(), (dir / "entry.txt").c_str()), 0);
  ASSERT_EQ(symlink((dir / "run.sh").c_str(), (dir / "script.txt").c_str()), 0);
  ASSERT_EQ(symlink((dir / "note.txt").c_str(), (dir / "link.txt").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  // The directory path begins and ends with a slash, so the host part is empty and names can be
  // appended directly.
  const std::string base = "file://" + dir.path();
  const struct {
    std::string url;
    bool opened;
  } cases[] = {
      {base + "note.txt", true},
      {"FILE://" + dir.path() + "note.txt", true},
      {base + "my%20note.txt", true},
      {base + "link.txt", true},  // a link to a document
      {base + "note.txt?x#y", true},
      {base + "run.sh", false},  // executable
      {base + "group.run", false},
      {base + "app.desktop", false},  // a launcher entry
      {base + "APP.DESKTOP", false},
      {base + "entry.txt", false},   // a link to a launcher entry
      {base + "script.txt", false},  // a link to a program
      {base, false},                 // a directory
      {base + "fifo", false},
      {base + "missing.txt", false},
      {"file://otherhost" + dir.path() + "note.txt", false},
      {"file://", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    unlink(record_.c_str());
    EXPECT_EQ(Platform_UrlOpen(c.url.c_str()), c.opened);
    // Escapes, query and fragment are set aside only to check the file. The opener receives the
    // URL exactly as given.
    EXPECT_EQ(Record(), c.opened ? "opener|1|" + c.url + "|\n" : "");
  }
}

TEST_F(UrlOpen, TextsThatAreNoUrlsStartNothing) {
  // A browser that would start is set, so each false comes from the text itself: it needs a scheme
  // followed by "://" and may not begin with a dash, which a program could read as an option.
  test::ScopedEnv browser("BROWSER", browser_.c_str());
  for (const char* text : {"example.test", "://example.test", "", "mailto:ann@example.test", "-x://y",
                           "--help://", "-", "file:/etc/hostname"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Platform_UrlOpen(text));
  }
  EXPECT_EQ(Record(), "");
}

}  // namespace
