// The credential-file store, as command-line mode uses it.
#include "core/desktop/credentials.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "core/crypto/hash.h"
#include "core/desktop/credentials-internal.h"
#include "core/runtime/debug.h"
#include "core/runtime/log.h"
#include "tests/support/core_environment.h"
#include "tests/support/fake_time.h"
#include "tests/support/temp_dir.h"

namespace {

// Repeats the store's file naming so that tests can read or plant a credential file: the SHA-1
// text of the target's bytes, under "store/", with ".cred" at the end. Planted files are found
// only while this agrees with the store.
std::string FileOf(const test::TempDir& dir, const std::string& target) {
  return dir / "store/" + Hash_QuickString(&kSHA1HashInterface, reinterpret_cast<const uint8_t*>(target.data()),
                                           target.size()) + ".cred";
}

// Points the store at a fresh temporary directory for each test. Neither "store" nor the key file
// is created here: the first successful store makes both, and a test that plants a file beforehand
// has to create "store" itself.
class CredentialFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes first, so that nothing remembered from an earlier test is used with the new
    // paths.
    core::credentials::FileStore_Reset();
    Platform_SetCredentialStorage((dir_ / "store").c_str());
    Platform_SetCredentialKeyFile((dir_ / "config/credentials.key").c_str());
  }
  void TearDown() override { core::credentials::FileStore_Reset(); }

  std::string LogText() {
    std::ifstream in(Log_GetFilename());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Declared before core_, whose initializer takes the log path from it. Members are destroyed in
  // reverse, so the directory also outlives the core that logs into it.
  test::TempDir dir_;
  test::ScopedCore core_{kDebugFlagCmdLine | kDebugFlagLog, (dir_ / "test.log").c_str()};
  test::FakeTime time_;
};

TEST_F(CredentialFiles, StoredPasswordsAreProtectedAndReadBack) {
  ASSERT_TRUE(Platform_SetCredential("mail", "ann", "s3cret pass"));
  const std::optional<PlatformCredential> read = Platform_GetCredential("mail");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->user, "ann");
  EXPECT_EQ(read->password, "s3cret pass");

  const std::string file = FileOf(dir_, "mail");
  const std::string content = test::ReadFile(file);
  // The user name stays readable on the first line and only the password line is protected. rfind
  // with position 0 is a prefix test: it can match at the start or not at all.
  EXPECT_EQ(content.rfind("ann\nenc1:", 0), 0u) << content;
  EXPECT_EQ(content.find("s3cret"), std::string::npos);
  struct stat status;
  ASSERT_EQ(stat(file.c_str(), &status), 0);
  // The mask drops the file type bits but keeps set-id and sticky bits, so exactly owner read and
  // write must be set.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  ASSERT_EQ(stat((dir_ / "config/credentials.key").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(status.st_size, 32);
}

// The first newline splits user from password, then each part loses the line breaks at its ends.
// In the second case the first line is just "\r", so the user becomes empty, and the password
// keeps the breaks in its middle. Without a newline there is no credential at all, while an empty
// rest is a valid empty password. A line that starts with "enc1:" but does not open is refused and
// not taken as clear text.
TEST_F(CredentialFiles, FileContentsTable) {
  const struct {
    const char* name;
    std::string content;
    std::optional<std::string> user, password;
  } cases[] = {
      {"clear text of an older file", "bob\nhunter2\n", "bob", "hunter2"},
      {"line breaks trimmed", "\r\nbob\r\n\r\nhunter2\r\n", "", "bob\r\n\r\nhunter2"},
      {"no newline at all", "name", std::nullopt, std::nullopt},
      {"empty password", "bob\n", "bob", ""},
      {"a damaged protected line", "bob\nenc1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n", std::nullopt, std::nullopt},
  };
  ASSERT_EQ(mkdir((dir_ / "store").c_str(), 0700), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(test::WriteFile(FileOf(dir_, c.name), c.content));
    // Set explicitly, because a more open mode is reported in the log, as the next test shows.
    ASSERT_EQ(chmod(FileOf(dir_, c.name).c_str(), 0600), 0);
    const std::optional<PlatformCredential> read = Platform_GetCredential(c.name);
    // Fatal on a mismatch, so after the skip below both optionals are known to hold a value.
    ASSERT_EQ(read.has_value(), c.user.has_value());
    if (!read) continue;
    EXPECT_EQ(read->user, *c.user);
    EXPECT_EQ(read->password, *c.password);
  }
}

TEST_F(CredentialFiles, ClearTextIsReplacedByTheProtectedFormOnTheNextStore) {
  ASSERT_EQ(mkdir((dir_ / "store").c_str(), 0700), 0);
  ASSERT_TRUE(test::WriteFile(FileOf(dir_, "ftp"), "bob\nhunter2\n"));
  // Readable by group and others: the credential is still returned, and the mode is only reported.
  ASSERT_EQ(chmod(FileOf(dir_, "ftp").c_str(), 0644), 0);
  ASSERT_TRUE(Platform_GetCredential("ftp").has_value());
  EXPECT_NE(LogText().find("Permissions 0644 for '" + FileOf(dir_, "ftp") + "' are too open."), std::string::npos);
  ASSERT_TRUE(Platform_SetCredential("ftp", "bob", "hunter2"));
  EXPECT_EQ(test::ReadFile(FileOf(dir_, "ftp")).find("hunter2"), std::string::npos);
  // Equal to the old password although the clear text is gone from the file, so it was read
  // through the protected form.
  EXPECT_EQ(Platform_GetCredential("ftp")->password, "hunter2");
}

TEST_F(CredentialFiles, ATamperedLineOrABadKeyGivesNoCredential) {
  ASSERT_TRUE(Platform_SetCredential("a", "ann", "pw"));
  const std::string file = FileOf(dir_, "a");
  std::string content = test::ReadFile(file);
  // One bit changes and the length stays the same, so the refusal comes from the integrity check
  // and not from a malformed line.
  content[content.size() - 3] ^= 1;  // a Base64 digit of the tag
  ASSERT_TRUE(test::WriteFile(file, content));
  EXPECT_FALSE(Platform_GetCredential("a").has_value());

  ASSERT_TRUE(Platform_SetCredential("b", "bob", "pw"));
  // One byte short of the 32 the key needs. "b" was stored under the good key, so only the key
  // change can make it unreadable. Storing "c" fails too: a key file of the wrong length is not
  // replaced with a new key.
  ASSERT_TRUE(test::WriteFile(dir_ / "config/credentials.key", std::string(31, 'k')));
  EXPECT_FALSE(Platform_GetCredential("b").has_value());
  EXPECT_FALSE(Platform_SetCredential("c", "cid", "pw"));
  // A file copied under another target's name does not open either.
  ASSERT_TRUE(test::WriteFile(dir_ / "config/credentials.key", std::string(32, 'k')));
  ASSERT_TRUE(Platform_SetCredential("d", "dan", "pw"));
  ASSERT_TRUE(test::WriteFile(FileOf(dir_, "e"), test::ReadFile(FileOf(dir_, "d"))));
  EXPECT_FALSE(Platform_GetCredential("e").has_value());
  // The original still opens, so "e" failed because of its target name and not because of the key
  // or the content.
  EXPECT_TRUE(Platform_GetCredential("d").has_value());
}

TEST_F(CredentialFiles, DeletingAndRefusals) {
  ASSERT_TRUE(Platform_SetCredential("t", "u", "p"));
  // A null user with a null password deletes the entry. The answer tells whether there was one,
  // hence false on the second try.
  EXPECT_TRUE(Platform_SetCredential("t", nullptr, nullptr));
  EXPECT_FALSE(Platform_GetCredential("t").has_value());
  EXPECT_FALSE(Platform_SetCredential("t", nullptr, nullptr));  // nothing left to delete
  // A line break in the user name would move the split between user and password when the file is
  // read back.
  EXPECT_FALSE(Platform_SetCredential("t", "line\nbreak", "p"));
  EXPECT_FALSE(Platform_SetWebCredential(6, "h", nullptr, "u", "p"));
  EXPECT_FALSE(Platform_SetWebCredential(-1, "h", nullptr, "u", "p"));
  EXPECT_FALSE(Platform_GetWebCredential(9, "h", nullptr).has_value());
}

// A web target is "qelm.webget:", the host, the realm if there is one, and the type as four
// digits, joined by colons. The colon and port inside the host are taken over as they are.
TEST_F(CredentialFiles, WebCredentialsUseTheirTargets) {
  ASSERT_TRUE(Platform_SetWebCredential(kWebCredentialServer, "files:8080", nullptr, "ann", "pw"));
  // One store for the server type writes two files, 0002 and 0003, which is why the look-up by
  // HTTPS type further down finds it.
  EXPECT_TRUE(test::ReadFile(FileOf(dir_, "qelm.webget:files:8080:0002")).rfind("ann\n", 0) == 0);
  EXPECT_TRUE(test::ReadFile(FileOf(dir_, "qelm.webget:files:8080:0003")).rfind("ann\n", 0) == 0);
  ASSERT_TRUE(Platform_SetWebCredential(kWebCredentialHttpsProxy, "proxy.local:0x1f90", "corp", "bob", "pw2"));
  EXPECT_TRUE(test::ReadFile(FileOf(dir_, "qelm.webget:proxy.local:0x1f90:corp:0005")).rfind("bob\n", 0) == 0);
  // The combined proxy type finds the HTTPS one when no HTTP one is stored.
  EXPECT_EQ(Platform_GetWebCredential(kWebCredentialProxy, "proxy.local:0x1f90", "corp")->user, "bob");
  EXPECT_EQ(Platform_GetWebCredential(kWebCredentialHttps, "files:8080", nullptr)->password, "pw");
  // A long host text is kept whole.
  const std::string host(300, 'h');
  ASSERT_TRUE(Platform_SetWebCredential(kWebCredentialHttp, host.c_str(), nullptr, "c", "d"));
  EXPECT_EQ(Platform_GetWebCredential(kWebCredentialHttp, host.c_str(), nullptr)->user, "c");
  // If the host were cut to a fixed length of 120 or less, this shorter text would name the same
  // target and the look-up would succeed.
  EXPECT_FALSE(Platform_GetWebCredential(kWebCredentialHttp, host.substr(0, 120).c_str(), nullptr).has_value());
}

// A buffer needs the text length plus one: 5 for "user" and 9 for "password". With 8 the password
// is cut to "passwor" and a terminator, and the answer is false. The user is copied first, so when
// it does not fit the password buffer is left alone. Sizes of zero or less write nothing.
TEST_F(CredentialFiles, CopiesIntoFixedBuffersNeedRoomForTheTerminator) {
  ASSERT_TRUE(Platform_SetCredential("t", "user", "password"));  // 4 and 8 bytes
  const struct {
    const char* name;
    int user_size, password_size;
    bool answer;
    std::string user, password;  // the buffers afterwards
  } cases[] = {
      {"both fit", 5, 9, true, "user", "password"},
      {"large buffers", 8192, 8192, true, "user", "password"},
      {"password exactly the buffer size", 5, 8, false, "user", std::string("passwor\0", 8)},
      {"user exactly the buffer size", 4, 9, false, std::string("use\0", 4), "########"},
      {"no room at all", 0, 9, false, "####", "########"},
      {"negative size", -1, -1, false, "####", "########"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Smaller than the 8192 claimed in one case, so the call may write just the text and its
    // terminator and must not pad to the stated size.
    char user[16], password[16];
    std::memset(user, '#', sizeof user);
    std::memset(password, '#', sizeof password);
    EXPECT_EQ(Platform_GetCredentialInterop("t", user, c.user_size, password, c.password_size), c.answer);
    // Built with an explicit length, so that a terminator inside the expected text and untouched
    // '#' filler are compared as well.
    EXPECT_EQ(std::string(user, c.user.size()), c.user);
    EXPECT_EQ(std::string(password, c.password.size()), c.password);
    if (c.answer) {
      EXPECT_EQ(user[c.user.size()], '\0');
      EXPECT_EQ(password[c.password.size()], '\0');
    }
  }
  char user[8] = "keep", password[8] = "keep";
  EXPECT_FALSE(Platform_GetCredentialInterop("absent", user, 8, password, 8));
  EXPECT_STREQ(user, "keep");
  EXPECT_STREQ(password, "keep");

  ASSERT_TRUE(Platform_SetWebCredential(kWebCredentialHttps, "files:443", "r", "ann", "pw"));
  EXPECT_TRUE(Platform_GetWebCredentialInterop(kWebCredentialHttps, "files:443", "r", user, 8, password, 8));
  EXPECT_STREQ(user, "ann");
  EXPECT_STREQ(password, "pw");
  // "pw" needs three bytes with its terminator, so a size of 2 is refused.
  EXPECT_FALSE(Platform_GetWebCredentialInterop(kWebCredentialHttps, "files:443", "r", user, 8, password, 2));
  EXPECT_FALSE(Platform_GetWebCredentialInterop(7, "files:443", "r", user, 8, password, 8));
}

TEST(CredentialFilesWithoutDirectory, HoldNothing) {
  // Without the fixture no storage directory is set. The reset keeps one from an earlier test in
  // the same process from being used.
  core::credentials::FileStore_Reset();
  test::ScopedCore core(kDebugFlagCmdLine);
  EXPECT_FALSE(Platform_SetCredential("x", "u", "p"));
  EXPECT_FALSE(Platform_GetCredential("x").has_value());
}

// Each statement runs in a child process that has to end with this message on its error output.
// The last one stops on the null buffer although no "t" was ever stored.
TEST(CredentialDeathTest, NullTargetsAndHostsStop) {
  EXPECT_DEATH(Platform_GetCredential(nullptr), "Pointer is NULL");
  EXPECT_DEATH(Platform_SetWebCredential(2, nullptr, nullptr, "u", "p"), "Pointer is NULL");
  char buffer[8];
  EXPECT_DEATH(Platform_GetCredentialInterop("t", nullptr, 8, buffer, 8), "Pointer is NULL");
}

}  // namespace
