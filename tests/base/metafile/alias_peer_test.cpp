// Alias documents fetched over http from a python3 server.
#include "base/metafile/alias.h"

#include <gtest/gtest.h>

#include "core/web/webcache.h"
#include "tests/base/support/document_errors.h"
#include "tests/base/support/web_client.h"
#include "tests/support/main_thread.h"
#include "tests/support/python_http_peer.h"

namespace {

// The line naming the document keeps the address's secrets out of the log.
TEST(AliasPeerTest, TheMissingAliasLineMasksTheAddressSecrets) {
  // The server is declared outside the inner block, so it outlives the client and the alias and
  // can still answer while the load runs.
  test::PythonHttpPeer server;
  ASSERT_TRUE(server.ok());
  server.Answer("/alias.json", {{.headers = {{"Content-Type", "application/json"}}, .body = R"({"tools": "t1"})"}});
  test::MainThread main;
  {
    // This block ends the web client before the cache store is shut down below.
    test::WebClient web;
    test::DocumentErrors errors;
    Alias* alias = Alias_Create();
    Alias_SetKey(alias, "game");
    Alias_SetErrorCallback(alias, &errors, test::DocumentErrors::Callback);
    Alias_SetLogCallback(alias, &errors, test::DocumentErrors::Log);
    // Of the two query values only the token is masked: channel=beta stays readable in the
    // expected line, while token=s3cret becomes token=***.
    const std::string url = server.Url("/alias.json?channel=beta&token=s3cret");
    ASSERT_TRUE(Alias_Load(alias, url.c_str(), false));
    ASSERT_TRUE(main.PumpUntil([&] { return !Alias_IsAlive(alias); }));
    // The document arrives and parses but holds only "tools", so the lookup of "game" fails with
    // 976 and not with an http status.
    EXPECT_EQ(errors.code, 976);
    ASSERT_EQ(errors.lines.size(), 1u);
    EXPECT_EQ(errors.lines[0], "Alias: Unable to locate alias game in " +
                                   server.Url("/alias.json?channel=beta&token=***"));
    Alias_Delete(&alias);
  }
  core::WebCacheStore::Shutdown();
}

}  // namespace
