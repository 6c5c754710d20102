// Catalogs fetched over http from a python3 server, answered by the
// repository's retry policy as the catalog step does.
#include "base/metafile/catalog.h"

#include <gtest/gtest.h>

#include "base/repository/repository-policy.h"
#include "core/web/webcache.h"
#include "tests/base/support/web_client.h"
#include "tests/support/main_thread.h"
#include "tests/support/python_http_peer.h"

namespace {

struct Owner {
  Catalog* catalog = nullptr;
  RepositoryErrorRecord record;
  RepositoryRandom random;
  int failures = 0;

  static int Answer(core::AsyncHTTPStruct*, void* user, int error_count, int, int code, int sub_code,
                    double& resume_time) {
    auto* self = static_cast<Owner*>(user);
    ++self->failures;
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
  server.Answer("/c/R2/catalog.json",
                {{.headers = {{"Content-Type", "application/json"}},
                  .body = R"({"id": "R2", "metafile": "../meta/R2.json", "config": {"inplace": false}})"}});
  test::MainThread main;
  {
    test::WebClient web;
    Owner owner;
    owner.catalog = Catalog_Create();
    RepositoryRandom_SetSeed(&owner.random, 1);
    Catalog_SetErrorCallback(owner.catalog, &owner, Owner::Answer);
    const std::string base = server.Url("/c");
    for (int step = 0; step < 2 && !Catalog_IsOk(owner.catalog); ++step) {
      ASSERT_EQ(Catalog_LoadFrom(owner.catalog, base.c_str(), "R2", "R1", Catalog_IsUpdatePath(owner.catalog),
                                 nullptr, [](void*, const char*) { return false; }),
                0);
      ASSERT_TRUE(main.PumpUntil([&] { return !Catalog_IsAlive(owner.catalog); }));
    }
    EXPECT_EQ(server.Count("/c/R2/R1/catalog.json"), 1);
    EXPECT_EQ(server.Count("/c/R2/catalog.json"), 1);
    EXPECT_EQ(owner.failures, 1);
    EXPECT_EQ(owner.record.count, 0);
    ASSERT_TRUE(Catalog_IsOk(owner.catalog));
    EXPECT_FALSE(Catalog_IsUpdatePath(owner.catalog));
    EXPECT_STREQ(Catalog_GetId(owner.catalog), "R2");
    // The relative metafile is resolved against the catalog's address.
    EXPECT_EQ(std::string(Catalog_GetMetaFile(owner.catalog)), server.Url("/c/meta/R2.json"));
    EXPECT_NE(Catalog_GetConfigHandle(owner.catalog), nullptr);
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
    const std::string url = server.Url("/c/catalog.json");
    ASSERT_EQ(Catalog_LoadFrom(owner.catalog, url.c_str(), nullptr, nullptr, true, nullptr,
                               [](void*, const char*) { return false; }),
              0);
    ASSERT_TRUE(main.PumpUntil([&] { return !Catalog_IsAlive(owner.catalog); }));
    EXPECT_FALSE(Catalog_IsOk(owner.catalog));
    EXPECT_EQ(owner.record.count, 1);
    EXPECT_EQ(owner.record.last.source, kRepositorySourceCatalog);
    EXPECT_EQ(owner.record.last.code, 404);
    Catalog_Delete(&owner.catalog);
  }
  core::WebCacheStore::Shutdown();
}

}  // namespace
