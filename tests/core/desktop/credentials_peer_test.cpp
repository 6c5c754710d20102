// Stored credentials in a real Secret Service (the desktop keyring on a
// private bus), checked with secret-tool.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "core/desktop/credentials.h"
#include "tests/support/dbus_peer.h"
#include "tests/support/peer_command.h"
#include "tests/support/temp_dir.h"

namespace {

// One keyring for the whole suite: the Secret Service library talks over the
// process's shared session connection, which cannot follow a second bus
// once the first one is gone.
class SecretServiceCredentials : public ::testing::Test {
 protected:
  struct Session {
    Session() {
      mkdir((dir / "home").c_str(), 0700);
      mkdir((dir / "run").c_str(), 0700);
      if (bus.ok()) {
        address.emplace("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
        keyring.emplace(bus);
      }
    }
    test::TempDir dir;
    test::ScopedEnv home{"HOME", (dir / "home").c_str()};
    test::ScopedEnv runtime{"XDG_RUNTIME_DIR", (dir / "run").c_str()};
    test::PrivateBus bus;
    std::optional<test::ScopedEnv> address;
    std::optional<test::Keyring> keyring;
    // Members end in reverse order: the keyring and the session variable before the bus.
  };

  static void SetUpTestSuite() { session_ = new Session; }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }
  void SetUp() override {
    if (!session_->bus.ok()) GTEST_SKIP() << "no dbus-daemon";
    if (!session_->keyring->ok()) GTEST_SKIP() << "no gnome-keyring-daemon";
  }

  // The number of items secret-tool finds for the attribute.
  int Items(const std::string& attribute, const std::string& value) {
    const std::optional<std::string> out =
        test::RunCommand("secret-tool search --all " + attribute + " '" + value + "' 2>/dev/null");
    if (!out) return 0;
    int count = 0;
    for (size_t at = out->find("label = "); at != std::string::npos; at = out->find("label = ", at + 1)) ++count;
    return count;
  }

  static inline Session* session_ = nullptr;
};

TEST_F(SecretServiceCredentials, GenericItemsOnePerTarget) {
  EXPECT_FALSE(Platform_SetCredential("mail", "ann", nullptr));  // a new one needs both halves
  ASSERT_TRUE(Platform_SetCredential("mail", "ann", "pw1"));
  ASSERT_TRUE(Platform_SetCredential("mail", "bob", "pw2"));
  EXPECT_EQ(Items("service", "mail"), 1);
  const std::optional<PlatformCredential> read = Platform_GetCredential("mail");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->user, "bob");
  EXPECT_EQ(read->password, "pw2");
  EXPECT_TRUE(Platform_SetCredential("mail", nullptr, nullptr));
  EXPECT_EQ(Items("service", "mail"), 0);
  EXPECT_FALSE(Platform_SetCredential("mail", nullptr, nullptr));
}

TEST_F(SecretServiceCredentials, AServerCredentialIsTwoItemsAndStaysTwo) {
  ASSERT_TRUE(Platform_SetWebCredential(kWebCredentialServer, "files:8080", "Realm", "ann", "pw"));
  EXPECT_EQ(Items("server", "files"), 2);
  ASSERT_TRUE(Platform_SetWebCredential(kWebCredentialServer, "files:8080", "Realm", "ann", "pw2"));
  EXPECT_EQ(Items("server", "files"), 2);
  const std::optional<std::string> https =
      test::RunCommand("secret-tool lookup server files port 8080 protocol htps realm Realm");
  ASSERT_TRUE(https.has_value());
  EXPECT_EQ(*https, "pw2");
  EXPECT_EQ(Platform_GetWebCredential(kWebCredentialServer, "files:0x1f90", "Realm")->password, "pw2");
  EXPECT_FALSE(Platform_GetWebCredential(kWebCredentialServer, "files", "Realm").has_value());  // port 80
  EXPECT_TRUE(Platform_SetWebCredential(kWebCredentialHttp, "files:8080", "Realm", nullptr, nullptr));
  EXPECT_EQ(Items("server", "files"), 1);
}

}  // namespace
