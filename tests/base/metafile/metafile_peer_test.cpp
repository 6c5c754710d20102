// Metafiles fetched over http from a python3 server.
#include "base/metafile/metafile.h"

#include <gtest/gtest.h>

#include "core/web/webcache.h"
#include "tests/base/support/metafile_loader.h"
#include "tests/support/python_http_peer.h"

namespace {

// A metafile fetched again comes from the "metafile" response cache.
TEST(MetaFilePeerTest, ASecondFetchComesFromTheMetafileCache) {
  test::PythonHttpPeer server;
  ASSERT_TRUE(server.ok());
  server.Answer("/meta.json", {{.headers = {{"Content-Type", "application/json"}, {"Cache-Control", "max-age=600"}},
                                .body = R"({"id": "v7"})"}});
  {
    test::ScopedMetaFile meta;
    for (int load = 0; load < 2; ++load) {
      ASSERT_EQ(meta.LoadUrl(server.Url("/meta.json")), 0) << load;
      EXPECT_STREQ(MetaFile_GetId(meta.get()), "v7") << load;
    }
    EXPECT_NE(core::WebCacheStore::Get("metafile"), nullptr);
  }
  EXPECT_EQ(server.Count("/meta.json"), 1);
  core::WebCacheStore::Shutdown();
}

}  // namespace
