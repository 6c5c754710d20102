// The document loader against a python3 server and file: URLs: formats by
// extension and content type, digests from sha256sum, signature rules,
// includes and their bounds, saving, the cache.
#include "core/web/asynchttp.h"

#include "core/trust/cert-store-plain.h"
#include "core/trust/cert-store.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/aio/asyncfile.h"
#include "core/crypto/hash.h"
#include "core/data/dictionary.h"
#include "core/files/path.h"
#include "core/notify/notification.h"
#include "core/runtime/file-errors.h"
#include "core/text/base64.h"
#include "core/web/webcache.h"
#include "core/web/webget-errors.h"
#include "core/web/webget.h"
#include "core/web/webpool.h"
#include "tests/support/main_thread.h"
#include "tests/support/peer_command.h"
#include "tests/support/python_http_peer.h"
#include "tests/support/temp_dir.h"

namespace {

using Response = test::PythonHttpPeer::Response;

class AsyncHTTPPeer : public ::testing::Test {
 protected:
  AsyncHTTPPeer() {
    NotificationCenter_Init();
    WebGet_Init();
    AsyncFile_Init();
  }
  ~AsyncHTTPPeer() override {
    loaders_.clear();
    core::WebPool::Get().Shutdown();
    core::WebCacheStore::Shutdown();
    AsyncFile_Remove();
    WebGet_Remove();
    NotificationCenter_Remove();
  }

  core::AsyncHTTPStruct* Make() {
    loaders_.push_back(std::make_unique<core::AsyncHTTPStruct>());
    return loaders_.back().get();
  }
  // Loads and waits; the outcome code and sub-code.
  std::pair<int, int> Load(core::AsyncHTTPStruct* loader, const std::string& url, bool verify = false) {
    EXPECT_TRUE(core::AsyncHTTP_Load(loader, url, verify));
    EXPECT_TRUE(main_.PumpUntil([&] { return loader->complete_ || !core::AsyncHTTP_IsAlive(loader); }));
    int code = 0;
    int sub_code = 0;
    core::AsyncHTTP_GetLastError(loader, &code, &sub_code);
    return {code, sub_code};
  }
  static std::string Value(core::AsyncHTTPStruct* loader, const char* path) {
    const char* value = nullptr;
    return Dictionary_GetStringPtrByPath(core::AsyncHTTP_GetDictionaryHandle(loader), path, &value) ? value
                                                                                                   : "<none>";
  }
  std::string File(const std::string& name, const std::string& content) {
    test::WriteFile(files_ / name, content);
    return Path_ConvertToURL(files_ / name);
  }

  test::MainThread main_;
  test::TempDir files_;
  std::vector<std::unique_ptr<core::AsyncHTTPStruct>> loaders_;
};

class AsyncHTTPServerPeer : public AsyncHTTPPeer {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.ok()); }
  test::PythonHttpPeer server_;
};

TEST_F(AsyncHTTPServerPeer, TheFormatComesFromTheExtensionElseTheContentType) {
  struct Case {
    const char* path;
    const char* type;
    const char* body;
    int code;
    const char* value;  // of "a"
  } cases[] = {
      {"/doc.YAML", "application/json", "a: yaml\n", 0, "yaml"},
      {"/doc", "application/json; charset=utf-8", R"({"a": "json"})", 0, "json"},
      {"/doc.xml", "text/plain", "<r><a>xml</a></r>", 0, "<none>"},
      {"/plain", "text/plain", R"({"a": "json"})", 0, "<none>"},
      {"/bad.json", "application/json", R"({"a": )", kWebGetErrorJSON, "<none>"},
      {"/bad.yaml", "text/x-yaml", "b: *undefined\n", kWebGetErrorYAML, "<none>"},
      {"/empty", "application/json", "", kWebGetErrorJSON, "<none>"},
  };
  for (const Case& c : cases) {
    server_.Answer(c.path, {{.headers = {{"Content-Type", c.type}}, .body = c.body}});
    core::AsyncHTTPStruct* loader = Make();
    core::AsyncHTTP_SetParser(loader, core::AsyncHttpParser::kAutomatic);
    EXPECT_EQ(Load(loader, server_.Url(c.path)).first, c.code) << c.path;
    if (c.code == 0 && std::string(c.path) != "/doc.xml") {
      EXPECT_EQ(Value(loader, "a"), c.value) << c.path;
    }
    EXPECT_TRUE(loader->complete_) << c.path;
  }
  server_.Answer("/nothing", {{.status = 204}});
  EXPECT_EQ(Load(Make(), server_.Url("/nothing")).first, 204);
  server_.Answer("/missing", {{.status = 404, .body = "no"}});
  EXPECT_EQ(Load(Make(), server_.Url("/missing")).first, 404);
}

TEST_F(AsyncHTTPServerPeer, DigestsAreCheckedAgainstSha256sum) {
  const std::string body = R"({"a": "digest"})";
  server_.Answer("/doc.json", {{.body = body}});
  server_.Answer("/empty", {{.headers = {{"Content-Type", "text/plain"}}}});
  const std::string file = files_ / "body";
  test::WriteFile(file, body);
  std::string digest = test::RunCommand("sha256sum " + file + " | cut -c1-64 | tr a-f A-F").value_or("");
  digest.erase(digest.find_last_not_of("\n") + 1);
  ASSERT_EQ(digest.size(), 64u);
  core::AsyncHTTPStruct* loader = Make();
  ASSERT_TRUE(core::AsyncHTTP_SetDigest(loader, digest.c_str()));
  EXPECT_EQ(Load(loader, server_.Url("/doc.json")).first, 0) << "upper-case text matches";
  EXPECT_EQ(Value(loader, "a"), "digest");

  core::AsyncHTTPStruct* wrong = Make();
  ASSERT_TRUE(core::AsyncHTTP_SetDigest(wrong, std::string(64, '0').c_str()));
  EXPECT_EQ(Load(wrong, server_.Url("/doc.json")).first, kWebGetErrorHashFailure);
  // An empty body is checked too: it is not the document asked for.
  core::AsyncHTTP_SetParser(wrong, core::AsyncHttpParser::kAutomatic);
  EXPECT_EQ(Load(wrong, server_.Url("/empty")).first, kWebGetErrorHashFailure);
  EXPECT_FALSE(core::AsyncHTTP_SetDigest(wrong, "abc")) << "no algorithm of that length";
}

std::string Compact(const std::string& payload) {
  const auto encode = [](const std::string& text) {
    return core::Base64::UrlEncode({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  };
  return encode(R"({"alg":"ES256"})") + "." + encode(payload) + "." + encode("not a signature");
}

TEST_F(AsyncHTTPServerPeer, SignatureRules) {
  server_.Answer("/signed.json", {{.body = Compact(R"({"a": "signed"})")}});
  server_.Answer("/plain.json", {{.body = R"({"a": "plain"})"}});
  // A store that trusts nothing: what must verify fails, the rest loads.
  CertStoreNull* null_store = CertStoreNull_Create();
  CertStoreInterface* store = CertStoreNull_GetInterfaceHandle(null_store);
  struct Case {
    const char* path;
    bool store;
    bool verify;
    int code;
    int sub_code;
    const char* value;
  } cases[] = {
      {"/signed.json", true, false, 0, 0, "signed"},
      {"/signed.json", true, true, kWebGetErrorJSON, 10, "<none>"},
      {"/plain.json", true, false, 0, 0, "plain"},
      {"/plain.json", true, true, kWebGetErrorJSON, 9, "<none>"},
      {"/plain.json", false, false, 0, 0, "plain"},
      {"/plain.json", false, true, kWebGetErrorJSON, 0, "<none>"},
  };
  for (const Case& c : cases) {
    core::AsyncHTTPStruct* loader = Make();
    if (c.store) core::AsyncHTTP_SetCertStoreHandle(loader, store);
    const std::pair<int, int> outcome = Load(loader, server_.Url(c.path), c.verify);
    EXPECT_EQ(outcome.first, c.code) << c.path << c.store << c.verify;
    EXPECT_EQ(outcome.second, c.sub_code) << c.path << c.store << c.verify;
    EXPECT_EQ(Value(loader, "a"), c.value) << c.path << c.store << c.verify;
  }
  CertStoreInterface_Release(&store);
  CertStoreNull_Release(&null_store);
}

TEST_F(AsyncHTTPServerPeer, ARepeatedLoadComesFromTheCache) {
  server_.Answer("/doc.json", {{.headers = {{"Cache-Control", "max-age=60"}}, .body = R"({"a": 1})"}});
  core::AsyncHTTPStruct* loader = Make();
  loader->cache_store_ = core::WebCacheStore::Add("workflow");
  EXPECT_EQ(Load(loader, server_.Url("/doc.json")).first, 0);
  EXPECT_EQ(Load(loader, server_.Url("/doc.json")).first, 0);
  EXPECT_EQ(server_.Count("/doc.json"), 1);
  ASSERT_TRUE(core::AsyncHTTP_Load(loader, server_.Url("/doc.json"), false));
  EXPECT_FALSE(core::AsyncHTTP_Load(loader, server_.Url("/other.json"), false)) << "refused while busy";
  main_.PumpUntil([&] { return !core::AsyncHTTP_IsAlive(loader); });
  EXPECT_EQ(server_.Count("/other.json"), 0);
}

TEST_F(AsyncHTTPServerPeer, IncludesStayOnTheFirstDocumentsServer) {
  server_.Answer("/root.json", {{.body = R"({"include": ["file:///etc/hostname"]})"}});
  EXPECT_EQ(Load(Make(), server_.Url("/root.json")).first, kWebGetErrorInvalidContent) << "file: from http";
  server_.Answer("/other.json", {{.body = R"({"include": ["http://localhost:1/x.json"]})"}});
  EXPECT_EQ(Load(Make(), server_.Url("/other.json")).first, kWebGetErrorInvalidContent) << "another host";
  server_.Answer("/macro.json", {{.body = R"({"include": ["{header:X-Secret,1}x.json"]})"}});
  EXPECT_NE(Load(Make(), server_.Url("/macro.json")).first, 0);
  for (const auto& request : server_.Requests()) {
    EXPECT_FALSE(request.headers.contains("x-secret")) << "a document's address expands no macros";
  }
}

TEST_F(AsyncHTTPPeer, IncludesMergeInListOrderAndAreBounded) {
  File("a.json", R"({"k": "a", "only_a": "1"})");
  File("b.json", R"({"k": "b", "include": ["sub/c.json"]})");
  ASSERT_EQ(system(("mkdir -p " + files_ / "sub").c_str()), 0);
  test::WriteFile(files_ / "sub/c.json", R"({"c": "deep"})");
  core::AsyncHTTPStruct* loader = Make();
  EXPECT_EQ(Load(loader, File("root.json", R"({"k": "root", "include": ["a.json", "b.json"]})")).first, 0);
  EXPECT_EQ(Value(loader, "k"), "b");
  EXPECT_EQ(Value(loader, "only_a"), "1");
  EXPECT_EQ(Value(loader, "c"), "deep");
  EXPECT_FALSE(Dictionary_ContainsPath(core::AsyncHTTP_GetDictionaryHandle(loader), "include"));

  // A failing include fails the document with its code.
  EXPECT_EQ(Load(Make(), File("fails.json", R"({"include": ["a.json", "missing.json"]})")).first,
            kWebGetErrorNetwork);
  // Cycles, escapes and the 65th include are refused.
  File("cycle1.json", R"({"include": ["cycle2.json"]})");
  File("cycle2.json", R"({"include": ["cycle1.json"]})");
  EXPECT_EQ(Load(Make(), Path_ConvertToURL(files_ / "cycle1.json")).first, kWebGetErrorInvalidContent);
  EXPECT_EQ(Load(Make(), File("self.json", R"({"include": ["self.json"]})")).first, kWebGetErrorInvalidContent);
  EXPECT_EQ(Load(Make(), File("up.json", R"({"include": ["../up.json"]})")).first, kWebGetErrorInvalidContent);
  EXPECT_EQ(Load(Make(), File("encoded.json", R"({"include": ["sub/%2e%2e/%2e%2e/x.json"]})")).first,
            kWebGetErrorInvalidContent);
  std::string list;
  for (int i = 0; i < 65; ++i) {
    File("n" + std::to_string(i) + ".json", "{\"n" + std::to_string(i) + "\": \"1\"}");
    list += (i ? ", \"n" : "\"n") + std::to_string(i) + ".json\"";
  }
  EXPECT_EQ(Load(Make(), File("many.json", "{\"include\": [" + list + "]}")).first, kWebGetErrorInvalidContent);
  core::AsyncHTTPStruct* sixty_four = Make();
  list = list.substr(0, list.rfind(", "));
  EXPECT_EQ(Load(sixty_four, File("enough.json", "{\"include\": [" + list + "]}")).first, 0);
  EXPECT_EQ(Value(sixty_four, "n63"), "1");
  // Nine levels deep.
  for (int i = 0; i < 9; ++i) File("d" + std::to_string(i) + ".json", "{\"include\": [\"d" + std::to_string(i + 1) + ".json\"]}");
  File("d9.json", "{}");
  EXPECT_EQ(Load(Make(), Path_ConvertToURL(files_ / "d0.json")).first, kWebGetErrorInvalidContent);
  EXPECT_EQ(Load(Make(), Path_ConvertToURL(files_ / "d2.json")).first, 0) << "seven levels are fine";
}

TEST_F(AsyncHTTPPeer, IncludesOfADocumentTrustedByItsDigestMustVerify) {
  File("plain.json", R"({"k": "included"})");
  const std::string root = R"({"include": ["plain.json"]})";
  const std::string file = files_ / "root.json";
  test::WriteFile(file, root);
  std::string digest = test::RunCommand("sha256sum " + file + " | cut -c1-64").value_or("");
  digest.erase(digest.find_last_not_of("\n") + 1);
  core::AsyncHTTPStruct* loader = Make();
  ASSERT_TRUE(core::AsyncHTTP_SetDigest(loader, digest.c_str()));
  EXPECT_EQ(Load(loader, Path_ConvertToURL(file)).first, kWebGetErrorJSON);
}

TEST_F(AsyncHTTPPeer, SavingKeepsTheOldFileWhenTheWriteFails) {
  core::AsyncHTTPStruct* loader = Make();
  EXPECT_EQ(Load(loader, File("doc.json", R"({"a": "new"})")).first, 0);
  const std::string target = files_ / "saved.json";
  test::WriteFile(target, "old");
  {
    test::UnitTest::FileErrors errors;
    errors.entries.push_back({target, true, 28, -1});
    test::UnitTest::file_errors_ = &errors;
    ASSERT_TRUE(core::AsyncHTTP_Save(loader, target.c_str()));
    main_.PumpUntil([&] { return loader->complete_; });
    test::UnitTest::file_errors_ = nullptr;
  }
  int code = 0;
  core::AsyncHTTP_GetLastError(loader, &code, nullptr);
  EXPECT_EQ(code, kWebGetErrorOS);
  EXPECT_FALSE(loader->saved_);
  EXPECT_EQ(test::ReadFile(target), "old");
  ASSERT_TRUE(core::AsyncHTTP_Save(loader, target.c_str()));
  main_.PumpUntil([&] { return loader->complete_; });
  EXPECT_TRUE(loader->saved_);
  EXPECT_NE(test::ReadFile(target).find("new"), std::string::npos);

  // Nothing to write: no path succeeds, no document fails.
  core::AsyncHTTPStruct* empty = Make();
  EXPECT_TRUE(core::AsyncHTTP_Save(empty, ""));
  EXPECT_TRUE(empty->saved_);
  core::AsyncHTTP_SetParser(empty, core::AsyncHttpParser::kAutomatic);
  ASSERT_TRUE(core::AsyncHTTP_Save(empty, target.c_str()));
  main_.PumpUntil([&] { return empty->complete_; });
  core::AsyncHTTP_GetLastError(empty, &code, nullptr);
  EXPECT_EQ(code, kWebGetErrorUnderflow);
}

}  // namespace
