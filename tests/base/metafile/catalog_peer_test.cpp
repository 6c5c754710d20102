// Catalogs fetched over http from a python3 server, answered by the
// repository's retry policy as the catalog step does.
#include "base/metafile/catalog.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "base/repository/repository-policy.h"
#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/runtime/core-class.h"
#include "core/trust/cert-store-plain.h"
#include "core/trust/cert-store.h"
#include "core/web/webcache.h"
#include "tests/base/support/document_errors.h"
#include "tests/base/support/web_client.h"
#include "tests/support/main_thread.h"
#include "tests/support/peer_command.h"
#include "tests/support/python_http_peer.h"
#include "tests/support/temp_dir.h"

namespace {

// Stands in for the repository: holds the failure record and random state that the retry policy
// works on, and is passed to the catalog as the user pointer of its error callback.
struct Owner {
  Catalog* catalog = nullptr;
  RepositoryErrorRecord record;
  RepositoryRandom random;
  int failures = 0;

  // Static so that it fits a plain function pointer; the instance comes back through user. It lets
  // the policy judge the failure, then returns the response and the time to resume.
  static int Answer(core::AsyncHTTPStruct*, void* user, int error_count, int, int code, int sub_code,
                    double& resume_time) {
    auto* self = static_cast<Owner*>(user);
    ++self->failures;
    // The flag goes to the policy by pointer, so the policy can change it. Writing it back to the
    // catalog is what makes the next load ask for the plain catalog.
    bool update_path = Catalog_IsUpdatePath(self->catalog);
    const RepositoryAnswer answer =
        RepositoryPolicy_ReportCatalog(&self->record, &self->random, code, sub_code, error_count, 0, &update_path);
    Catalog_SetUpdatePath(self->catalog, update_path);
    resume_time = answer.resume_time;
    return answer.response;
  }
};

TEST(CatalogPeerTest, MissingTwoVersionCatalogFallsBackToThePlainOneUncounted) {
  test::PythonHttpPeer server;
  ASSERT_TRUE(server.ok());
  // Only the plain address gets an answer, so the request for /c/R2/R1/catalog.json must fail
  // first. From /c/R2/ the relative ../meta/R2.json leads to /c/meta/R2.json.
  server.Answer("/c/R2/catalog.json",
                {{.headers = {{"Content-Type", "application/json"}},
                  .body = R"({"id": "R2", "metafile": "../meta/R2.json", "config": {"inplace": false}})"}});
  test::MainThread main;
  {
    test::WebClient web;
    Owner owner;
    owner.catalog = Catalog_Create();
    // A fixed seed gives the policy the same random numbers in each run.
    RepositoryRandom_SetSeed(&owner.random, 1);
    Catalog_SetErrorCallback(owner.catalog, &owner, Owner::Answer);
    const std::string base = server.Url("/c");
    // Step 0 asks for the two-version catalog and fails, which clears the update path. Step 1 then
    // passes false and gets the plain one. The limit of two keeps a broken fallback from looping
    // on.
    for (int step = 0; step < 2 && !Catalog_IsOk(owner.catalog); ++step) {
      // The last callback decides whether the document must be signed; false accepts plain JSON.
      ASSERT_EQ(Catalog_LoadFrom(owner.catalog, base.c_str(), "R2", "R1", Catalog_IsUpdatePath(owner.catalog),
                                 nullptr, [](void*, const char*) { return false; }),
                0);
      ASSERT_TRUE(main.PumpUntil([&] { return !Catalog_IsAlive(owner.catalog); }));
    }
    EXPECT_EQ(server.Count("/c/R2/R1/catalog.json"), 1);
    EXPECT_EQ(server.Count("/c/R2/catalog.json"), 1);
    // The callback saw one failure, yet the record counts none: a missing two-version catalog is
    // an expected case and must not add to the back-off.
    EXPECT_EQ(owner.failures, 1);
    EXPECT_EQ(owner.record.count, 0);
    ASSERT_TRUE(Catalog_IsOk(owner.catalog));
    EXPECT_FALSE(Catalog_IsUpdatePath(owner.catalog));
    EXPECT_STREQ(Catalog_GetId(owner.catalog), "R2");
    // The relative metafile is resolved against the catalog's address.
    EXPECT_EQ(std::string(Catalog_GetMetaFile(owner.catalog)), server.Url("/c/meta/R2.json"));
    EXPECT_NE(Catalog_GetConfigHandle(owner.catalog), nullptr);
    // The catalog holds a pointer to owner and uses the web client, so it is deleted before both
    // leave the block.
    Catalog_Delete(&owner.catalog);
  }
  core::WebCacheStore::Shutdown();
}

TEST(CatalogPeerTest, MissingPlainCatalogIsCountedAndBacksOff) {
  test::PythonHttpPeer server;
  ASSERT_TRUE(server.ok());
  test::MainThread main;
  {
    test::WebClient web;
    Owner owner;
    owner.catalog = Catalog_Create();
    RepositoryRandom_SetSeed(&owner.random, 1);
    Catalog_SetErrorCallback(owner.catalog, &owner, Owner::Answer);
    // The address already ends in .json, so it is used as given: no remote id is needed, and the
    // true passed for two versions has no effect.
    const std::string url = server.Url("/c/catalog.json");
    ASSERT_EQ(Catalog_LoadFrom(owner.catalog, url.c_str(), nullptr, nullptr, true, nullptr,
                               [](void*, const char*) { return false; }),
              0);
    ASSERT_TRUE(main.PumpUntil([&] { return !Catalog_IsAlive(owner.catalog); }));
    EXPECT_FALSE(Catalog_IsOk(owner.catalog));
    // There is no plainer catalog left to fall back to, so this failure is counted, with its
    // source and the http status kept in the record.
    EXPECT_EQ(owner.record.count, 1);
    EXPECT_EQ(owner.record.last.source, kRepositorySourceCatalog);
    EXPECT_EQ(owner.record.last.code, 404);
    Catalog_Delete(&owner.catalog);
  }
  core::WebCacheStore::Shutdown();
}

// Signs a catalog with an ES256 key and with a second key nobody trusts
// (PyJWT over python3-cryptography): one JSON line with the trusted key's
// SubjectPublicKeyInfo (Base64) and both tokens.
constexpr const char* kSigner = R"(import base64, json, jwt
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec
trusted, other = ec.generate_private_key(ec.SECP256R1()), ec.generate_private_key(ec.SECP256R1())
spki = trusted.public_key().public_bytes(serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
payload = {"id": "R2", "metafile": "https://cdn.test/R2/meta.json", "config": {"inplace": False}}
print(json.dumps({"key": base64.b64encode(spki).decode(), "good": jwt.encode(payload, trusted, "ES256"),
                  "forged": jwt.encode(payload, other, "ES256")}))
)";

// The script makes new keys in each run and prints the tokens; the server hands them out, and the
// catalog checks them against a store holding only the first key.
TEST(CatalogPeerTest, SignedCatalogsAreCheckedAgainstTheTrustStore) {
  test::TempDir dir;
  ASSERT_TRUE(test::WriteFile(dir / "sign.py", kSigner));
  // The / binds tighter than the +, so the script path is joined first and then appended to the
  // command.
  const std::optional<std::string> line = test::RunCommand("/usr/bin/python3 " + dir / "sign.py");
  ASSERT_TRUE(line.has_value()) << "python3-jwt and python3-cryptography are needed";
  void* tokens = Dictionary_Create();
  core::JSON reader(tokens);
  ASSERT_TRUE(reader.Load(std::string_view(*line)));
  test::PythonHttpPeer server;
  ASSERT_TRUE(server.ok());
  server.Answer("/good.json", {{.body = *Dictionary_GetStringByKey(tokens, "good")}});
  server.Answer("/forged.json", {{.body = *Dictionary_GetStringByKey(tokens, "forged")}});
  server.Answer("/plain.json", {{.body = R"({"id": "R2", "metafile": "https://cdn.test/R2/meta.json"})"}});
  CertStoreKey* key = CertStoreKey_Create();
  ASSERT_TRUE(CertStoreKey_Decode(key, Dictionary_GetStringByKey(tokens, "key")->c_str()));
  // The interface handle stays usable after the key object is released on the next line; it is
  // released by itself at the end, after the catalog that uses it is gone.
  CertStoreInterface* store = CertStoreKey_GetInterfaceHandle(key);
  Class_Release(reinterpret_cast<void**>(&key));
  test::MainThread main;
  {
    test::WebClient web;
    test::DocumentErrors errors;
    Catalog* catalog = Catalog_Create();
    Catalog_SetErrorCallback(catalog, &errors, test::DocumentErrors::Callback);
    Catalog_SetCertStoreHandle(catalog, store);
    // With authentication on, both bad documents give 987, and the sub code tells them apart: 9
    // for a document without a signature, 10 for one signed by the other key.
    const struct {
      const char* path;
      bool authenticate;
      int code, sub_code;
    } rows[] = {
        {"/good.json", true, 0, 0},  {"/good.json", false, 0, 0},   {"/plain.json", true, 987, 9},
        {"/plain.json", false, 0, 0}, {"/forged.json", true, 987, 10},
        // Unverified loads take a signed document's payload unchecked, as
        // they take plain JSON (the document loader's rule).
        {"/forged.json", false, 0, 0},
    };
    for (const auto& row : rows) {
      SCOPED_TRACE(testing::Message() << row.path << " authenticate " << row.authenticate);
      // One catalog serves all rows, so its state and the error record are both cleared; otherwise
      // the 987 of the forged row would still stand when the next row expects 0.
      Catalog_Reset(catalog);
      errors = {};
      // The start succeeds for refused documents too, as the signature can be checked only after
      // the document has arrived.
      ASSERT_TRUE(Catalog_Load(catalog, server.Url(row.path).c_str(), row.authenticate));
      ASSERT_TRUE(main.PumpUntil([&] { return !Catalog_IsAlive(catalog); }));
      EXPECT_EQ(Catalog_IsOk(catalog), row.code == 0);
      EXPECT_EQ(errors.code, row.code);
      EXPECT_EQ(errors.sub_code, row.sub_code);
      if (row.code == 0) {
        EXPECT_STREQ(Catalog_GetId(catalog), "R2");
      }
    }
    Catalog_Delete(&catalog);
  }
  CertStoreInterface_Release(&store);
  Dictionary_Release(&tokens);
  core::WebCacheStore::Shutdown();
}

}  // namespace
