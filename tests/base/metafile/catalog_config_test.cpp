/*
 * Checks the rules that decide whether a configuration delivered with a catalog may be laid over
 * the repository's own one. Both are parsed from JSON text into dictionaries, handed to the check
 * with the data folder, and the refusals are gathered as text lines. Paths have to stay below the
 * repository's own roots, sources have to be web addresses, and counts have to lie in a fixed
 * range. The storage type and count rules are also tested directly, with the same line collector.
 */
#include "base/metafile/catalog-config.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/text/str-printf.h"

namespace {

// Formats the message like printf and appends it to the vector behind user, which must be a
// std::vector<std::string>. The va_list is ended before the line is stored.
bool Collect(void* user, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string line;
  String_VPrintFormat(format, line, args);
  va_end(args);
  static_cast<std::vector<std::string>*>(user)->push_back(line);
  return true;
}

// Owns a dictionary filled from JSON text and releases it at the end of the scope. Copying is
// deleted because two owners would release the same handle twice.
class Document {
 public:
  explicit Document(const char* text) : dictionary_(Dictionary_Create()) {
    core::JSON json(dictionary_);
    // A typing error in a test's JSON shows up here with its text, and not as a puzzling result of
    // the check.
    EXPECT_TRUE(json.Load(std::string_view(text))) << text;
  }
  ~Document() { Dictionary_Release(&dictionary_); }
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  void* get() const { return dictionary_; }

 private:
  void* dictionary_;
};

// The own configuration gives the roots for most rows: /srv/game/ for local and ~/pending for
// pending. The trailing slash on the local root must not matter, as the row "local itself" asks
// for /srv/game without it.
constexpr const char* kOwn =
    R"({"repository": "game", "local": {"type": "file", "path": "/srv/game/"},
        "pending": {"type": "filePiece", "path": "~/pending"},
        "remote": {"type": "httpPiece", "url": "http://a.test/p/"}})";
// Without an own pending storage the data folder passed to the check becomes the root for pending.
constexpr const char* kOwnWithoutPending = R"({"local": {"type": "file", "path": "/srv/game"}})";

// One delivered configuration, the own configuration it is held against, and the expected outcome.
struct Row {
  const char* name;
  const char* config;
  const char* own;
  // Empty: accepted; else the key the refusal names.
  const char* refused_key;
};

TEST(CatalogConfigTest, AcceptsOnlyWhatKeepsTheRepositoryInItsRoots) {
  // Paths are compared by whole segments: /srv/gamex begins with the text /srv/game but is
  // refused, while /srv/game/sub/dir passes. Segments "." and ".." are refused, also behind
  // backslashes. Keys match in any case, so {"PATH": "/etc"} is refused as local.path, and two
  // spellings of type in one storage are refused. The refused key tells the position: in the
  // nested mux the file source sits at index 0 of the storage at index 1, hence
  // remote.storages[1].storages[0].type. A single source has no index, a list does, as in
  // remote[0].url.
  const Row rows[] = {
      {"copy keys", R"({"inplace": false, "mask": "AA==", "autoMask": true, "cleanup": true,
                        "metafileSave": true, "requests": 12, "fileCompletes": 10})", kOwn, ""},
      {"empty", "{}", kOwn, ""},
      {"another key", R"({"metafile": "/tmp/x.json"})", kOwn, "metafile"},
      {"catalog key", R"({"catalog": "http://b.test/"})", kOwn, "catalog"},
      {"key case", R"({"Local": {"path": "/srv/game/sub"}})", kOwn, ""},
      {"local below", R"({"local": {"type": "file", "path": "/srv/game/sub/dir"}})", kOwn, ""},
      {"local itself", R"({"local": {"path": "/srv/game"}})", kOwn, ""},
      {"local flags only", R"({"local": {"flags": "pad"}})", kOwn, ""},
      {"local sibling prefix", R"({"local": {"path": "/srv/gamex"}})", kOwn, "local.path"},
      {"local outside", R"({"local": {"path": "/etc"}})", kOwn, "local.path"},
      {"local dotdot", R"({"local": {"path": "/srv/game/../../etc"}})", kOwn, "local.path"},
      {"local dot", R"({"local": {"path": "/srv/game/./x"}})", kOwn, "local.path"},
      {"local backslash dotdot", R"({"local": {"path": "/srv/game\\..\\x"}})", kOwn, "local.path"},
      {"local relative", R"({"local": {"path": "srv/game"}})", kOwn, "local.path"},
      {"local ignore outside", R"({"local": {"ignore": "/etc/shadow"}})", kOwn, "local.ignore"},
      {"local ignore inside", R"({"local": {"ignore": "/srv/game/.ignore"}})", kOwn, ""},
      {"local of http", R"({"local": {"type": "http", "url": "http://a.test/"}})", kOwn, "local"},
      {"local not a dictionary", R"({"local": "/srv/game"})", kOwn, "local"},
      {"pending home", R"({"pending": {"path": "~/pending/next"}})", kOwn, ""},
      {"pending outside", R"({"pending": {"path": "~/other"}})", kOwn, "pending.path"},
      {"pending in local", R"({"pending": {"type": "file", "path": "/srv/game/p"}})", kOwn, "pending.path"},
      {"pending under the data folder", R"({"pending": {"type": "filePiece", "path": "/data/app/p"}})",
       kOwnWithoutPending, ""},
      {"pending without type", R"({"pending": {"path": "/data/app/p"}})", kOwnWithoutPending, "pending"},
      {"pending outside the data folder", R"({"pending": {"type": "file", "path": "/data/other"}})",
       kOwnWithoutPending, "pending.path"},
      {"sources", R"({"remote": [{"type": "http", "url": "https://cdn.test/x/"},
                                 {"type": "httpPiece", "baseUrl": "HTTP://other.test:8080/"}]})", kOwn, ""},
      {"source of file", R"({"remote": {"type": "file", "path": "/etc"}})", kOwn, "remote.type"},
      {"source without type", R"({"remote": {"url": "http://a.test/"}})", kOwn, "remote.type"},
      {"source ftp", R"({"remote": [{"type": "http", "url": "ftp://a.test/"}]})", kOwn, "remote[0].url"},
      {"source file url", R"({"remote": {"type": "httpPiece", "url": "file:///etc/"}})", kOwn, "remote.url"},
      {"source userinfo", R"({"remote": {"type": "http", "url": "http://u:p@a.test/"}})", kOwn, "remote.url"},
      {"source no host", R"({"remote": {"type": "http", "url": "http:///x"}})", kOwn, "remote.url"},
      {"mux", R"({"remote": {"type": "MUX", "storages": [{"type": "http", "url": "http://a.test/"},
                   {"type": "mux", "storages": [{"type": "httpPiece", "url": "http://b.test/"}]}]}})", kOwn, ""},
      {"mux hides a file source", R"({"remote": {"type": "mux", "storages": [{"type": "http", "url": "http://a/"},
                   {"type": "mux", "storages": [{"type": "filePiece", "path": "/"}]}]}})", kOwn,
       "remote.storages[1].storages[0].type"},
      {"mux without storages", R"({"remote": {"type": "mux"}})", kOwn, ""},
      {"remote neither", R"({"remote": "http://a.test/"})", kOwn, "remote"},
      {"keys in another case", R"({"local": {"PATH": "/etc"}})", kOwn, "local.path"},
      {"a second type", R"({"local": {"type": "file", "TYPE": "http"}})", kOwn, "local"},
      {"path not a text", R"({"local": {"path": ["/srv/game"]}})", kOwn, "local.path"},
      {"source url in another case", R"({"remote": {"type": "http", "URL": "file:///etc/"}})", kOwn, "remote.url"},
      {"mux and http at once", R"({"remote": {"type": "mux", "Type": "http", "url": "file:///"}})", kOwn,
       "remote.type"},
      {"mux storages in another case", R"({"remote": {"type": "mux", "Storages": [{"type": "file"}]}})", kOwn,
       "remote.storages[0].type"},
      {"requests low", R"({"requests": 0})", kOwn, "requests"},
      {"requests high", R"({"requests": 257})", kOwn, "requests"},
      {"requests edge", R"({"requests": 256, "fileCompletes": 1})", kOwn, ""},
      {"fileCompletes text", R"({"fileCompletes": "10"})", kOwn, "fileCompletes"},
      {"fileCompletes fraction", R"({"fileCompletes": 2.5})", kOwn, "fileCompletes"},
  };
  // A pending storage may leave out its type when the own configuration has one, as in "pending
  // home"; with kOwnWithoutPending the same omission is refused under the key "pending".
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Document config(row.config);
    Document own(row.own);
    // The lines are new for each row, so the exact counts below concern this row alone.
    std::vector<std::string> lines;
    const bool accepted = CatalogConfig_Check(config.get(), own.get(), "/data/app/", &lines, Collect);
    if (*row.refused_key == '\0') {
      EXPECT_TRUE(accepted);
      // An accepted configuration must log nothing. The inner test keeps lines[0] from being read
      // when the vector is empty.
      EXPECT_TRUE(lines.empty()) << (lines.empty() ? "" : lines[0]);
    } else {
      EXPECT_FALSE(accepted);
      // The check stops at one message per refused configuration.
      ASSERT_EQ(lines.size(), 1u);
      // rfind with position 0 can match only at the start, so this is a prefix test: the key and
      // the punctuation are fixed, the reason after them is free.
      EXPECT_EQ(lines[0].rfind(std::string("Catalog config refused (") + row.refused_key + "): ", 0), 0u) << lines[0];
    }
  }
}

// A similar pending path passes in the table above with /data/app/ as the data folder. Here that
// folder is null and the own configuration has no pending storage, so no root is left and the
// whole storage is refused.
TEST(CatalogConfigTest, PendingNeedsARootOfItsOwnOrTheDataFolder) {
  Document config(R"({"pending": {"type": "file", "path": "/data/app/p"}})");
  Document own(kOwnWithoutPending);
  std::vector<std::string> lines;
  EXPECT_FALSE(CatalogConfig_Check(config.get(), own.get(), nullptr, &lines, Collect));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Catalog config refused (pending): no own storage path to stay below");
}

TEST(CatalogConfigTest, StorageTypeAndCountRules) {
  // The type is matched without regard to case, so "FilePiece" passes. A missing type is refused
  // too and is printed as (none).
  const struct {
    const char* storage;
    bool ok;
    const char* line;
  } types[] = {{R"({"type": "file"})", true, ""},
               {R"({"type": "FilePiece"})", true, ""},
               {R"({"type": "httpPiece"})", false, "Storage local of type httpPiece cannot keep files"},
               {R"({"path": "/x"})", false, "Storage local of type (none) cannot keep files"}};
  for (const auto& row : types) {
    SCOPED_TRACE(row.storage);
    Document storage(row.storage);
    std::vector<std::string> lines;
    EXPECT_EQ(CopyConfig_CheckStorageType("local", storage.get(), &lines, Collect), row.ok);
    // Both branches of the conditional become std::string, so the comparison is by text and not by
    // pointer.
    EXPECT_EQ(lines.empty() ? "" : lines[0], row.line);
  }
  // The allowed range is 1 to 256 with both ends included: 0 and 257 are the nearest refused
  // values, and -1 shows that the number is treated as signed.
  const struct {
    int64_t value;
    bool ok;
  } counts[] = {{0, false}, {1, true}, {12, true}, {256, true}, {257, false}, {-1, false}};
  for (const auto& row : counts) {
    SCOPED_TRACE(row.value);
    std::vector<std::string> lines;
    EXPECT_EQ(CopyConfig_CheckCount("requests", row.value, &lines, Collect), row.ok);
    if (!row.ok) {
      // at(0) throws when no line was logged, so a silent refusal fails the test and does not read
      // past the vector.
      EXPECT_EQ(lines.at(0), "Configuration value requests out of range (" + std::to_string(row.value) + ")");
    }
  }
}

}  // namespace
