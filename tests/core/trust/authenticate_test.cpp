// The store table, the certificate-file checks and AuthenticateAsync.
#include "core/trust/authenticate.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/process/process.h"
#include "core/trust/authenticate-async.h"
#include "core/trust/cert-store-list.h"
#include "core/trust/cert-store-table.h"
#include "core/trust/cert-store.h"
#include "tests/core/trust/trust_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

// Each test gets an initialised module. The enable switch and the module are shared by the whole
// process, so every change a test makes to them has to be undone before the next test starts.
class Authenticate : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Authenticate_Init()); }
  void TearDown() override {
    // The switch is turned on again here rather than only in the tests, because a failed ASSERT
    // leaves a test body early and would otherwise leave checking off for the tests after it.
    Authenticate_SetEnabled(true);
    Authenticate_Remove();
  }

  // The DER file of a tree.
  std::string DerFile(const std::string& name) {
    // The certificate is needed only until its bytes have been copied into der, so it is deleted
    // before the file is written. The file lies in dir_ and is named after the tree, so "ec-root"
    // gives "ec-root.der".
    X509* x509 = test::LoadTree(name);
    const std::vector<uint8_t> der = test::DerOf(x509);
    X509_Delete(x509);
    const std::string path = dir_ / (name + ".der");
    test::WriteFile(path, std::string(der.begin(), der.end()));
    return path;
  }

  test::TempDir dir_;
  // Outlives the table that holds it (TearDown deletes the table).
  test::RecordingStore pinned_;
};

TEST_F(Authenticate, TableHoldsTheBuiltInStoresAndFallsBackToNull) {
  core::Authenticate* authenticate = core::Authenticate::Get();
  CertStoreTable* table = authenticate->GetTable();
  ASSERT_NE(table, nullptr);
  test::RecordingStore other;
  // The three names are held by entries that cannot be replaced. Passing true describes the new
  // entry and does not help it to displace the old one.
  for (const char* name : {"app", "platform", "null"}) EXPECT_FALSE(CertStoreTable_Add(table, name, true, other.record()));
  EXPECT_EQ(CertStoreList_GetCount(authenticate->GetAppList()), 1);  // the platform store alone

  // The store for "null" serves as the reference: a name the table does not know, such as "App"
  // with a capital letter, must yield the very same record and not a null pointer.
  core::ScopedCertStore null_store(authenticate->GetTableCertStore("null"));
  core::ScopedCertStore wrong_case(authenticate->GetTableCertStore("App"));
  EXPECT_EQ(wrong_case.get(), null_store.get());
  core::ScopedCertStore app(authenticate->GetTableCertStore("app"));
  EXPECT_NE(app.get(), null_store.get());

  // Between Remove and Init a look-up gets a store of its own.
  null_store.reset();
  wrong_case.reset();
  app.reset();
  Authenticate_Remove();
  // The table is gone now, yet the look-up below still has to return a usable record that trusts
  // nothing, so callers need no null check between Remove and Init.
  EXPECT_EQ(authenticate->GetTable(), nullptr);
  core::ScopedCertStore lone(authenticate->GetTableCertStore("app"));
  ASSERT_TRUE(lone.is_valid());
  X509* leaf = test::LoadTree("ec-leaf");
  bool denied = true;
  EXPECT_FALSE(CertStoreInterface_X509IsTrusted(lone.get(), leaf, &denied));
  X509_Delete(leaf);
  lone.reset();
  // Brings the module back, so that TearDown finds the state that SetUp left.
  Authenticate_Init();
  EXPECT_NE(authenticate->GetTable(), nullptr);
}

TEST_F(Authenticate, CertificateFilesAgainstNamedStores) {
  test::RecordingStore& pinned = pinned_;
  X509* root = test::LoadTree("ec-root");
  // Only the root is trusted. The root file therefore passes by itself, while the leaf file offers
  // no path to a certificate that this store knows.
  pinned.Trust(root);
  X509_Delete(root);
  ASSERT_TRUE(CertStoreTable_Add(core::Authenticate::Get()->GetTable(), "pinned", true, pinned.record()));
  const std::string root_file = DerFile("ec-root");
  const std::string leaf_file = DerFile("ec-leaf");
  const std::string empty_file = dir_ / "empty.der";
  test::WriteFile(empty_file, "");

  EXPECT_TRUE(Authenticate_ValidateX509Interop("pinned", root_file.c_str()));
  EXPECT_FALSE(Authenticate_ValidateX509Interop("pinned", leaf_file.c_str()));  // alone, without its issuers
  // An unknown store name resolves to the null store, so even the file that just passed under
  // "pinned" is refused.
  EXPECT_FALSE(Authenticate_ValidateX509Interop("unknown", root_file.c_str()));
  EXPECT_FALSE(Authenticate_ValidateX509Interop("pinned", empty_file.c_str()));
  EXPECT_FALSE(Authenticate_ValidateX509Interop("pinned", (dir_ / "missing.der").c_str()));
  // Neither a FIFO without writer (its open would wait for one) nor a
  // directory is a certificate file.
  const std::string fifo = dir_ / "certificate.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(Authenticate_ValidateX509Interop("pinned", fifo.c_str()));
  EXPECT_FALSE(Authenticate_ValidateX509(pinned.record(), dir_.path().c_str()));
  // The pointer is valid on purpose, so the refusal comes from the length of 0 and not from the
  // null check.
  EXPECT_FALSE(Authenticate_ValidateX509MemoryInt(pinned.record(), reinterpret_cast<const uint8_t*>("x"), 0));

  Authenticate_SetEnabled(false);
  // With the switch off, neither the store name nor the file content matters: an unknown store and
  // an empty file still give true.
  EXPECT_TRUE(Authenticate_ValidateX509Interop("unknown", empty_file.c_str()));
  EXPECT_TRUE(Authenticate_Validate(pinned.record(), leaf_file.c_str()));
  Authenticate_SetEnabled(true);
  EXPECT_FALSE(Authenticate_Validate(pinned.record(), leaf_file.c_str()));  // a certificate is no signed program
  EXPECT_FALSE(Authenticate_ValidateDescriptor(pinned.record(), 0));
}

// The count is kept beside the verdict so that a test can tell a repeated report from a single
// one.
struct Reports {
  int count = 0;
  bool trusted = false;
};

// Receives as user the pointer that was registered together with the callback, so the Reports
// object must live until the check is deleted.
void Report(AuthenticateAsync*, void* user, bool trusted) {
  Reports* reports = static_cast<Reports*>(user);
  reports->count++;
  reports->trusted = trusted;
}

// Polls until the verdict was reported (the worker finishes at once).
void ProcessUntilReported(AuthenticateAsync* check) {
  // The bound turns a worker that never finishes into a failed count in the calling test instead
  // of an endless loop.
  for (int i = 0; i < 100000 && AuthenticateAsync_IsPending(check); i++) {
    AuthenticateAsync_Process(check);
    std::this_thread::yield();
  }
}

TEST_F(Authenticate, AsyncSwitchOffReportsOnTheNextProcessWithoutAThread) {
  AuthenticateAsync* check = AuthenticateAsync_Create();
  Reports reports;
  AuthenticateAsync_SetCompleteCallback(check, &reports, Report);
  AuthenticateAsync_SetSourcePath(check, "/bin/true");
  EXPECT_STREQ(AuthenticateAsync_GetSourcePath(check), "/bin/true");
  Authenticate_SetEnabled(false);
  EXPECT_TRUE(AuthenticateAsync_Start(check));
  // Start itself must not call back, even when the verdict is already settled. The report waits
  // for Process, so a caller is never re-entered from within Start.
  EXPECT_EQ(reports.count, 0);
  EXPECT_TRUE(AuthenticateAsync_IsPending(check));
  EXPECT_TRUE(AuthenticateAsync_Start(check));  // no thread runs: starting again is fine
  AuthenticateAsync_Process(check);
  EXPECT_EQ(reports.count, 1);
  EXPECT_TRUE(reports.trusted);
  // Once reported, the check is no longer pending, so a further Process must leave the count at 1.
  AuthenticateAsync_Process(check);
  EXPECT_EQ(reports.count, 1);
  // Delete takes the address of the handle and sets it to null.
  EXPECT_TRUE(AuthenticateAsync_Delete(&check));
  EXPECT_EQ(check, nullptr);
}

TEST_F(Authenticate, AsyncRunsOncePerStartAndStartsAgainAfterTheReport) {
  AuthenticateAsync* check = AuthenticateAsync_Create();
  Reports reports;
  AuthenticateAsync_SetCompleteCallback(check, &reports, Report);
  AuthenticateAsync_SetSourcePath(check, "/bin/true");
  core::ScopedCertStore app(core::Authenticate::Get()->GetTableCertStore("app"));
  // app is released at the end of the scope, after check has been deleted, so the store outlives
  // every worker that may use it.
  AuthenticateAsync_SetCertStoreHandle(check, app.get());
  ASSERT_TRUE(AuthenticateAsync_Start(check));
  EXPECT_FALSE(AuthenticateAsync_Start(check));  // "Already running" until it was reported
  ProcessUntilReported(check);
  EXPECT_EQ(reports.count, 1);
  EXPECT_FALSE(reports.trusted);
  // The report is what frees the handle for another start. The callback, path and store set
  // earlier still apply, so the second run raises the count to 2.
  ASSERT_TRUE(AuthenticateAsync_Start(check));
  ProcessUntilReported(check);
  EXPECT_EQ(reports.count, 2);
  // A handle destroyed while its worker runs waits for it.
  ASSERT_TRUE(AuthenticateAsync_Start(check));
  EXPECT_TRUE(AuthenticateAsync_Delete(&check));
}

TEST_F(Authenticate, InitInstallsTheLaunchersSignatureGate) {
  // SetGate returns the gate that was installed before. Passing null is thus a way to read it, and
  // it has to be put back straight away.
  const ProcessGate* gate = Process_SetGate(kProcessGateSignature, nullptr);
  ASSERT_NE(gate, nullptr);
  Process_SetGate(kProcessGateSignature, gate);
  // Ends with true, so the switch is on again after the loop.
  for (bool enabled : {false, true}) {
    Authenticate_SetEnabled(enabled);
    void* running = gate->start("/bin/true", "app");
    ASSERT_NE(running, nullptr);
    for (int i = 0; i < 100000 && !gate->step(running); i++) std::this_thread::yield();
    // With the switch off the gate lets /bin/true pass, and with it on the same program is refused
    // under the "app" store. The expected result is therefore the opposite of enabled.
    EXPECT_EQ(gate->result(running, nullptr), !enabled);
  }
  Authenticate_Remove();
  // Remove has to take the gate out as well, otherwise the launcher would go on calling into a
  // module that is no longer set up.
  EXPECT_EQ(Process_SetGate(kProcessGateSignature, nullptr), nullptr);
  Authenticate_Init();
}

using AuthenticateDeathTest = Authenticate;

// GoogleTest runs suites whose names end in DeathTest before the others, which is why the fixture
// is used under a second name. Its death tests fork, and that is best done before other tests have
// started threads.
TEST_F(AuthenticateDeathTest, NullArgumentsStop) {
  core::ScopedCertStore app(core::Authenticate::Get()->GetTableCertStore("app"));
  EXPECT_DEATH(Authenticate_ValidateX509(app.get(), nullptr), "Pointer is NULL");
  EXPECT_DEATH(Authenticate_ValidateX509Interop(nullptr, "x"), "Pointer is NULL");
  AuthenticateAsync* check = AuthenticateAsync_Create();
  AuthenticateAsync_SetCompleteCallback(check, nullptr, Report);
  // A second registration stops the program even with the same function and user pointer. The
  // statement runs in a child process, so check is still intact here and must be deleted below.
  EXPECT_DEATH(AuthenticateAsync_SetCompleteCallback(check, nullptr, Report), "Callback already registered");
  AuthenticateAsync_Delete(&check);
}

}  // namespace
