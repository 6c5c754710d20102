// The application configuration: defaults, what loading applies, and the
// change announcements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/interop/interop.h"
#include "core/runtime/log-internal.h"
#include "core/notify/notification.h"
#include "core/trust/authenticate.h"
#include "core/trust/cert-store-list.h"
#include "core/trust/cert-store-table.h"
#include "core/trust/cert-store.h"
#include "core/trust/x509.h"
#include "tests/support/core_environment.h"
#include "tests/support/main_thread.h"
#include "tests/support/temp_dir.h"
#include "core/web/webget.h"
#include "core/web/webpool.h"
#include "tests/workflow/support/app_fixture.h"
#include "tests/core/trust/jws_vectors.h"
#include "core/web/webcache.h"
#include "workflow/app/workflow-app.h"

namespace {


// Every test here starts with an initialised application on which nothing has been loaded yet, so
// defaults can be read before a test calls LoadConfig.
class WorkflowAppConfigTest : public test::AppTest {
 protected:
  WorkflowAppConfigTest() { Init(); }
  // The pool outlives the test: without this, a limit such as the 9 hosts loaded below would carry
  // over into the tests that follow.
  ~WorkflowAppConfigTest() override {
    core::WebPool::Get().SetMaxHosts(5);
    core::WebPool::Get().SetMaxConnectionsPerHost(6);
  }
  // The minimum age and size limit of a response cache, "<unset>" when the
  // store was not made.
  static std::string MinAge(const char* store) {
    const core::WebCacheStore* found = core::WebCacheStore::Get(store);
    return found != nullptr ? std::to_string(found->MinAge()) : "<unset>";
  }
  // Returns text so that a store that was not made and a limit of 0 stay distinguishable in one
  // comparison.
  static std::string MaxSize(const char* store) {
    const core::WebCacheStore* found = core::WebCacheStore::Get(store);
    return found != nullptr ? std::to_string(found->MaxSize()) : "<unset>";
  }
  static int TlsMin() {
    int level = 0;
    TLS_VersionGetMin(&level);
    return level;
  }
};

TEST_F(WorkflowAppConfigTest, DefaultsAreInPlaceAtInitialisation) {
  // The values are compared as stored: macros such as {localStorage} are still unexpanded, and
  // numbers and booleans come back as their text.
  struct {
    const char* path;
    const char* value;
  } const cases[] = {
      {"localStorage", "{userAppData}Korvane{pathSlash}"},
      {"credentialStorage", "{localStorage}"},
      {"requiresElevated", "false"},
      {"catalog.limitSize", "0"},
      {"storage.requests", "12"},
      {"storage.pieceFormat", "pieces/{subString:0,2,{targetDigest}}/{targetDigest}.kelvopiece"},
      {"storage.partialExtension", ".kelvopartial"},
      {"storage.lockDirectory", "{moduleDirectory}_lock{pathSlash}"},
      {"storage.deltaCacheSize", "33554432"},
      {"storage.selfUpdate", "false"},
      {"tls1.versionMin", "1.2"},
      {"workflow.webGetCacheMinAge", "60"},
      {"webGetPool.maxHostConnections", "6"},
  };
  for (const auto& c : cases) EXPECT_EQ(WorkflowApp_GetConfig(c.path), c.value) << c.path;
  // Read as a number and compared with a tolerance, since 0.12 has no exact binary form.
  double weight = 0;
  ASSERT_TRUE(Dictionary_GetFloatByPath(WorkflowApp_GetConfigHandle(), "repository.applyWeight", &weight));
  EXPECT_NEAR(weight, 0.12, 1e-6);
  EXPECT_EQ(WorkflowApp_GetConfig("missing.key", "fallback"), "fallback");
  // The optional separates a stored false from no answer. Both an absent key and a text that is no
  // boolean give nullopt, so callers choose their own default with value_or.
  EXPECT_EQ(WorkflowApp_GetConfigBoolean("storage.skipTimestamp"), std::optional<bool>(false));
  EXPECT_EQ(WorkflowApp_GetConfigBoolean("missing.key"), std::nullopt);
  EXPECT_EQ(WorkflowApp_GetConfigBoolean("storage.pieceFormat"), std::nullopt) << "not a boolean word";

}

TEST_F(WorkflowAppConfigTest, LoadingAppliesFoldersMacrosAndTheWebClient) {
  // One load touches many steps at once, and the checks below take them in turn. The folder is
  // given without a closing slash to show that one is added.
  const std::string storage = temp_.path() + "store";
  LoadConfig((R"({"localStorage": ")" + storage + R"(", "macros": {"a.b": "caf&#233;", "plain": "p"},
                 "storage": {"lockDirectory": "/var/lock/tarnex"},
                 "webGet": {"userAgent": "agent/{appVersion}", "macros": {"mirror": "http://mirror.test"},
                            "redirect": {"r1": {"pattern": "^http://a.test/", "replacement": "{mirror}/a/",
                                                "flags": "Expand", "mutable": true}}},
                 "webGetPool": {"maxHosts": 9},
                 "alias": {"webGetCacheMinAge": 0}, "catalog": {"webGetCacheMaxSize": 100},
                 "workflow": {"webGetCacheMinAge": 0, "allowUnsecureWorkflows": true},
                 "feature": {"x": 1, "y": "two"}})")
                 .c_str());
  EXPECT_EQ(WorkflowApp_ExpandString("{localStorage}|{lockDirectory}"), storage + "/|/var/lock/tarnex/");
  EXPECT_EQ(WorkflowApp_ExpandString("{b}{plain}"), "caf\xc3\xa9p") << "a key 'a.b' names the macro 'b'";
  EXPECT_EQ(WebGet_GetUserAgent(), "agent/8.0.43");
  EXPECT_EQ(core::WebPool::Get().GetMaxHosts(), 9);
  // Only maxHosts was given, so the limit per host stays at its default of 6.
  EXPECT_EQ(core::WebPool::Get().GetMaxConnectionsPerHost(), 6);
  EXPECT_EQ(MinAge("alias"), "<unset>") << "0 leaves it uncreated";
  // The size limit alone is enough to have the catalog store made; its minimum age then falls back
  // to 60.
  EXPECT_EQ(MinAge("catalog"), "60");
  EXPECT_EQ(MaxSize("catalog"), "100");
  EXPECT_EQ(MinAge("workflow"), "0") << "the workflow store always exists";
  EXPECT_EQ(MaxSize("workflow"), std::to_string(32u << 20)) << "no limit given keeps the default";
  EXPECT_EQ(TlsMin(), kTLSVersion12);
  EXPECT_TRUE(WorkflowApp_GetAllowUnsecureWorkflows());
  // A key that names a whole branch yields its leaves as key=value, joined by commas.
  EXPECT_EQ(WorkflowApp_GetConfig("feature"), "x=1,y=two");
  EXPECT_EQ(WebGet_Redirect(kWebGetRedirectExpand, "http://a.test/f"), "http://mirror.test/a/f");

  // Redirect rules come from each loaded source and so add up; the merged
  // configuration's "r1" is not applied again.
  ASSERT_TRUE(WebGet_RedirectRemove("r1"));
  LoadConfig(R"({"webGet": {"redirect": {"r2": {"pattern": "^http://b.test/", "replacement": "http://c.test/"}}}})");
  EXPECT_EQ(WebGet_Redirect(kWebGetRedirectExpand, "http://a.test/f"), "http://a.test/f");
  EXPECT_EQ(WebGet_Redirect(0, "http://b.test/f"), "http://c.test/f");
  LoadConfig(R"({"webGet": {"redirect": {"r3": {"pattern": "^http://d.test/", "replacement": "http://e.test/"}}}})");
  EXPECT_EQ(WebGet_Redirect(0, "http://b.test/f"), "http://c.test/f") << "the first load's rule stays";
  EXPECT_EQ(WebGet_Redirect(0, "http://d.test/f"), "http://e.test/f");
}

TEST_F(WorkflowAppConfigTest, AnEmptyLocalStorageIsAnEmptyMacro) {
  LoadConfig(R"({"localStorage": ""})");
  // The key check tells an empty macro from a missing one. The expansion then shows that an empty
  // folder gets no slash added: "[]", not "[/]".
  ASSERT_TRUE(Dictionary_ContainsKey(WorkflowApp_GetMacroDictionaryHandle(), "localStorage"));
  EXPECT_EQ(WorkflowApp_ExpandString("[{localStorage}]"), "[]");
}

TEST_F(WorkflowAppConfigTest, TheMinimumTlsVersionIsNeverBelowOnePointTwo) {
  EXPECT_EQ(TlsMin(), kTLSVersion10) << "the client's own start";
  // Initialisation puts the default of 1.2 into the configuration, but the web client gets it only
  // with a load, for which an empty source is enough.
  LoadConfig("{}");
  EXPECT_EQ(TlsMin(), kTLSVersion12) << "the default";
  struct {
    const char* text;
    int applied;
  } const cases[] = {{"1.3", kTLSVersion13}, {"1.0", kTLSVersion12}, {"1.1", kTLSVersion12}, {"1.2", kTLSVersion12}};
  for (const auto& c : cases) {
    // Lowered before each case, so that the result comes from this load and not from the one
    // before. "1.0" and "1.1" are raised to 1.2, while "1.3" is taken as given.
    TLS_VersionSetMin(kTLSVersion10);
    LoadConfig((std::string(R"({"tls1": {"versionMin": ")") + c.text + R"("}})").c_str());
    EXPECT_EQ(TlsMin(), c.applied) << c.text;
  }
  // Starting from 1.3 makes "unchanged" visible: a fall back to the default, or to the lowest
  // level allowed, would show as 1.2.
  TLS_VersionSetMin(kTLSVersion13);
  LoadConfig(R"({"tls1": {"versionMin": "9.9"}})");
  EXPECT_EQ(TlsMin(), kTLSVersion13) << "an unrecognised text leaves it unchanged";
}

TEST_F(WorkflowAppConfigTest, ChangesAreAnnouncedButOnlyLaterOnesReachInteropLibraries) {
  std::vector<std::string> seen;
  // The address of `seen` is both the observer's identity and the pointer the callback writes
  // through. It must be removed before the vector goes out of scope.
  NotificationCenter_AddObserver("Config", "OptionChanged", &seen,
                                 [](void* user, const char*, const char*, const char*, void* d) {
                                   static_cast<std::vector<std::string>*>(user)->push_back(test::ToJSONText(d));
                                   return true;
                                 });
  // Loaded ahead of the configuration, so the library is present during the merge and its silence
  // about storage.requests means something.
  ASSERT_TRUE(LoadPlugin());
  LoadConfig(R"({"storage": {"requests": 4}})");
  EXPECT_EQ(seen, (std::vector<std::string>{R"({"key":"storage.requests","value":"4"})"}));
  EXPECT_EQ(Marks(), "load;") << "the merge is not dispatched";
  // The same key set directly, outside a load, does reach the library and adds one entry to its
  // marks.
  Dictionary_SetStringByPath(WorkflowApp_GetConfigHandle(), "storage.requests", "5");
  EXPECT_EQ(Marks(), "load;storage.requests=5;");
  NotificationCenter_RemoveObservers(&seen);
}

// A store that trusts every certificate it is asked about.
class TrustingStore {
 public:
  // The record is a member and is not counted: taking a reference returns the same pointer, and
  // releasing only clears the caller's pointer. This object must therefore outlive every table or
  // list entry that refers to it.
  TrustingStore() {
    CertStoreInterface_Init(&record_);
    CertStoreInterface_SetAddRefCallback(&record_, nullptr, [](CertStoreInterface* store, void*) { return store; });
    CertStoreInterface_SetReleaseCallback(&record_, nullptr, [](CertStoreInterface** store, void*) {
      *store = nullptr;
      return 1;
    });
    CertStoreInterface_SetX509IsTrustedCallback(&record_, nullptr,
                                                [](CertStoreInterface*, void*, X509*, bool*) { return true; });
    // Signed tokens get no such approval; the store vouches for certificates alone.
    CertStoreInterface_SetX509IsTrustedJWSCallback(
        &record_, nullptr, [](CertStoreInterface*, void*, void*, CryptAsymmetric**, bool*) { return false; });
  }
  CertStoreInterface* record() { return &record_; }

 private:
  CertStoreInterface record_;
};

// Asks about a newly created certificate with nothing filled in, so a yes can only come from a
// store that does not look at the contents.
bool Trusts(CertStoreInterface* store) {
  X509* x509 = X509_Create();
  bool denied = false;
  const bool trusted = CertStoreInterface_X509IsTrusted(store, x509, &denied);
  X509_Delete(x509);
  return trusted;
}

TEST_F(WorkflowAppConfigTest, InteropAndDataStoreStoresAreNeverNull) {
  Authenticate_SetEnabled(true);
  TrustingStore vendor;
  CertStoreTable* table = core::Authenticate::Get()->GetTable();
  // The name has to be in the table before the load below, because the list in the configuration
  // refers to stores by name.
  ASSERT_TRUE(CertStoreTable_Add(table, "vendor", true, vendor.record()));
  LoadConfig(R"({"certificateStores": {"interop": ["vendor", "nowhere"]}})");
  core::ScopedCertStore interop(WorkflowApp_InteropGetCertStore());
  ASSERT_TRUE(interop.is_valid());
  EXPECT_TRUE(Trusts(interop.get())) << "an unknown name adds a store trusting nothing, asked before vendor";
  WorkflowApp_InteropSetCertStores(nullptr);
  interop.reset(WorkflowApp_InteropGetCertStore());
  ASSERT_TRUE(interop.is_valid()) << "a null list leaves the null store";
  EXPECT_FALSE(Trusts(interop.get()));
  interop.reset();
  core::ScopedCertStore data(WorkflowApp_DataStoreGetCertStore());
  ASSERT_TRUE(data.is_valid());
  data.reset();
  // The promise of a store that is never null ends here: once the application is removed, the
  // interop getter returns null.
  WorkflowApp_RemoveMinimal();
  EXPECT_EQ(WorkflowApp_InteropGetCertStore(), nullptr);
  // The table still holds a pointer to `vendor`, which lives on this test's stack. Putting the
  // null store under the same name replaces that pointer before the record is gone.
  core::ScopedCertStore null_store(core::Authenticate::Get()->GetTableCertStore("null"));
  CertStoreTable_Add(table, "vendor", true, null_store.get());
}

// Keys that decode and thumbprints of a digest's size become table stores; the store
// lists reach the application trust list, the web client, the interop and
// data-store stores; "app" never joins its own list.
TEST_F(WorkflowAppConfigTest, TrustStoresApplyInOrder) {
  // A key may be a text or a list of pieces: "AQ" and "AB" join to "AQAB", the same key as k1,
  // which decodes to the bytes 1, 0, 1. "!!" is not base64, and "notAStore" is a text where a set
  // of thumbprints is expected.
  LoadConfig(R"({"keyStores": {"k1": "AQAB", "k2": ["AQ", "AB"], "bad": "!!"},
                 "thumbprintStores": {"t1": {"a": "q83v"}, "t5": {"a": "AAAAAAAAAAAAAAAAAAAAAAAAAAA="}, "notAStore": "x"},
                 "certificateStores": {"app": ["t1", "app", "platform"], "interop": ["vendor"],
                                       "webGet": ["k1", "app"], "dataStore": ["k2"]}})");
  CertStoreTable* table = core::Authenticate::Get()->GetTable();
  for (const char* name : {"k1", "k2"}) {
    core::ScopedCertStore key(CertStoreTable_GetInterfaceHandle(table, name));
    ASSERT_TRUE(key.is_valid()) << name;
    const uint8_t* bytes = nullptr;
    int length = 0;
    ASSERT_TRUE(CertStoreInterface_GetKey(key.get(), &bytes, &length));
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + length), (std::vector<uint8_t>{1, 0, 1}));
  }
  EXPECT_EQ(CertStoreTable_GetInterfaceHandle(table, "bad"), nullptr);
  EXPECT_EQ(CertStoreTable_GetInterfaceHandle(table, "t1"), nullptr) << "3 bytes name no digest";
  // 28 base64 characters, one of them padding, give 28 / 4 * 3 - 1 = 20 bytes, the size of a SHA-1
  // digest.
  core::ScopedCertStore t5(CertStoreTable_GetInterfaceHandle(table, "t5"));
  EXPECT_TRUE(t5.is_valid()) << "a SHA-1 thumbprint";
  t5.reset();
  // Three names make two entries: "app" is skipped, while t1, which is not in the table, still
  // takes a place.
  EXPECT_EQ(CertStoreList_GetCount(core::Authenticate::Get()->GetAppList()), 2) << "t1 (trusting nothing), platform";
  {
    // The stores are told apart by address. `configured` stays held while `none` is fetched, so
    // its address cannot be used again for the null store and make the last comparison
    // meaningless.
    core::ScopedCertStore app(core::Authenticate::Get()->GetTableCertStore("app"));
    core::ScopedCertStore configured(core::webget::CertStoreGetDefault());
    EXPECT_NE(configured.get(), app.get()) << "the webGet list";
    WorkflowApp_WebGetSetCertStores(nullptr);
    core::ScopedCertStore none(core::webget::CertStoreGetDefault());
    EXPECT_NE(none.get(), app.get()) << "the null store";
    EXPECT_NE(none.get(), configured.get());
  }

  void* thumbprints = Dictionary_Create();
  Dictionary_SetStringByKey(thumbprints, "a", "q83v");
  // With no usable thumbprint in the set, the call fails and leaves the table without the name.
  EXPECT_FALSE(WorkflowApp_CertStoreAdd("t2", true, thumbprints));
  EXPECT_EQ(CertStoreTable_GetInterfaceHandle(table, "t2"), nullptr);
  // 44 characters with one of padding are 32 bytes, the size of a SHA-256 digest. The short "a" is
  // still in the set, so one usable thumbprint is enough for the store to be added.
  Dictionary_SetStringByKey(thumbprints, "b", std::string(43, 'A') + "=");
  EXPECT_TRUE(WorkflowApp_CertStoreAdd("t2", true, thumbprints));
  Dictionary_Release(&thumbprints);
  core::ScopedCertStore t2(CertStoreTable_GetInterfaceHandle(table, "t2"));
  EXPECT_TRUE(t2.is_valid());
  t2.reset();
  EXPECT_TRUE(WorkflowApp_KeyStoreAdd("k3", "AQAB"));
  EXPECT_FALSE(WorkflowApp_KeyStoreAdd("k4", "!"));

  // Back to the platform store alone for the tests after this one.
  CertStoreList_Reset(core::Authenticate::Get()->GetAppList());
  core::ScopedCertStore platform(core::Authenticate::Get()->GetTableCertStore("platform"));
  CertStoreList_Add(core::Authenticate::Get()->GetAppList(), platform.get());
  WorkflowApp_RemoveMinimal();
  // The list set above would otherwise stay the web client's default in later tests.
  WebGet_CertStoreSetDefaultHandle(nullptr);
}

TEST_F(WorkflowAppConfigTest, SignaturesAreVerifiedAgainstTheNamedStores) {
  using namespace test::jws;
  // Changes one character within the signature, swapping to 'B' only where an 'A' already stands,
  // so the token differs in every case. The very last character might not do: in unpadded base64
  // it can carry unused bits, and a change there may decode to the same bytes.
  std::string forged = kA2Token;
  forged[forged.size() - 4] = forged[forged.size() - 4] == 'A' ? 'B' : 'A';
  // A key given as text: public keys and HMAC secrets.
  EXPECT_TRUE(WorkflowApp_JwsVerifyKey(kA2Token.c_str(), kA2PublicKeyBase64.c_str()));
  EXPECT_TRUE(WorkflowApp_JwsVerifyKey(kA3Token.c_str(), kA3PublicKeyBase64.c_str()));
  EXPECT_TRUE(WorkflowApp_JwsVerifyKey(kA1Token.c_str(), kA1SecretBase64.c_str()));
  EXPECT_FALSE(WorkflowApp_JwsVerifyKey(forged.c_str(), kA2PublicKeyBase64.c_str()));
  // An intact token with another signer's key fails just as the altered token does with the right
  // key.
  EXPECT_FALSE(WorkflowApp_JwsVerifyKey(kA2Token.c_str(), kA3PublicKeyBase64.c_str()));
  EXPECT_FALSE(WorkflowApp_JwsVerifyKey(kA2Token.c_str(), "!")) << "a key that does not decode verifies nothing";
  // Named stores: a list holds no raw key, so only signers it vouches for
  // ("x5c", "kid", "x5t") verify.
  ASSERT_TRUE(WorkflowApp_KeyStoreAdd("rfc", kA2PublicKeyBase64.c_str()));
  // The names cover an empty list, a null one, a list with blanks and an unknown store, and a
  // store holding the very key that verified this token above. That last key is accepted when
  // given as text but not through a store's name.
  for (const char* names : {"", static_cast<const char*>(nullptr), " vendor , app", "rfc"}) {
    EXPECT_FALSE(WorkflowApp_JwsVerifyCertStore(kA2Token.c_str(), names));
    EXPECT_FALSE(WorkflowApp_JwsVerifyKeyStore(kA2Token.c_str(), names));
  }
  // The switch affects named stores only: with it off, a key given as text still has its signature
  // checked, so the forged token keeps failing. It holds for the whole process and is turned on
  // again at the end.
  Authenticate_SetEnabled(false);
  const std::string vouched = "eyJhbGciOiJSUzI1NiIsImtpZCI6ImsifQ." + kPayloadPart + ".c2ln";
  EXPECT_TRUE(WorkflowApp_JwsVerifyCertStore(vouched.c_str(), "app")) << "the switch lets the store vouch";
  EXPECT_FALSE(WorkflowApp_JwsVerifyKey(forged.c_str(), kA3PublicKeyBase64.c_str()));
  Authenticate_SetEnabled(true);
}

// Works without the fixture because the log must be open, with the Config category verbose, before
// the application is initialised. The parts are therefore started here by hand and removed in the
// opposite order.
TEST(WorkflowAppConfigLogTest, TheVerboseChangeLineEscapesValuesAndMasksSecretsAndAWeakTlsMinimumWarns) {
  test::TempDir temp;
  const std::string log = temp.path() + "app.log";
  {
    test::ScopedCore core("tarnex --debug", log.c_str());
    core::Log().Init("tarnex --debug --verbose=Config", log);
    test::MainThread main;
    NotificationCenter_Init();
    Interop_Init();
    WorkflowApp_InitMinimal("");
    void* config = WorkflowApp_GetConfigHandle();
    Dictionary_SetStringByPath(config, "account.password", "hunter2");
    // The literal is split because a hexadecimal escape takes every hex digit that follows:
    // "\x01b" would be read as the single character 0x1b.
    Dictionary_SetStringByPath(config, "account.name", "bo\x01" "b\"");
    void* source = Dictionary_Create();
    // Below the lowest level allowed, so loading raises it to 1.2 and writes the warning looked
    // for at the end.
    Dictionary_SetStringByPath(source, "tls1.versionMin", "1.0");
    WorkflowApp_LoadConfigFromDictionary(source);
    Dictionary_Release(&source);
    WorkflowApp_RemoveMinimal();
    Interop_Remove();
    NotificationCenter_Remove();
    core.Remove();
  }
  // Read only after the block has closed, when the core and its log have been taken down.
  const std::string text = test::ReadFile(log);
  EXPECT_NE(text.find("Config Changed - ['account.password' = '********']"), std::string::npos) << text;
  EXPECT_NE(text.find("Config Changed - ['account.name' = 'bo\\u0001b\\\"']"), std::string::npos) << text;
  // Searches the whole log, so the password may not turn up in any other line either, not just in
  // the masked one.
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  EXPECT_NE(text.find("WARNING - Minimum TLS version 1.0 raised to 1.2"), std::string::npos) << text;
}

}  // namespace
