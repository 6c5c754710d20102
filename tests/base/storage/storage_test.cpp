/*
 * Checks how a storage is set up from configuration dictionaries and what it does without fetching
 * a piece. Table rows are parsed from JSON into a dictionary, handed to Storage_ReadFlags or
 * Storage_Configure, and judged by the returned value, the exact log text and whether an interface
 * was installed. The last tests cover the dump of a bare storage, the building of piece names from
 * a format, and calls that must end the process.
 */
#include "base/storage/storage.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "tests/base/support/metafile_loader.h"
#include "tests/support/death_cases.h"

namespace {

// Adds no separator, so comparing the result with one message also shows that nothing else was
// logged.
bool AppendLog(void* user, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char text[256];
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  *static_cast<std::string*>(user) += text;
  return true;
}

// A storage configuration from JSON text.
class Config {
 public:
  explicit Config(const std::string& text) : dictionary_(Dictionary_Create()) {
    core::JSON json(dictionary_);
    EXPECT_TRUE(json.Load(text));
  }
  ~Config() { Dictionary_Release(&dictionary_); }
  void* get() const { return dictionary_; }

 private:
  void* dictionary_;
};

// Names are read without regard to case or blanks and add up: "GZIP, Pad" is 1 + 2 = 3. In
// "vcdiff,aes256,other" the unknown name adds nothing, which leaves 12. Without a flags key "Http"
// gives 1, and an unlisted type gives 0 and the HTTP piece table.
TEST(StorageTest, TypeAndFlagsTable) {
  const struct {
    const char* config;
    bool ok;
    uint32_t flags;
    const char* table;
  } rows[] = {
      {R"({"type":"httpPiece","flags":"GZIP, Pad"})", true, 3, "StorageHTTPPiece"},
      {R"({"type":"filePiece","flags":12})", true, 12, "StorageFilePiece"},
      {R"({"type":"filePiece","flags":"vcdiff,aes256,other"})", true, 12, "StorageFilePiece"},
      {R"({"type":"FILE","flags":"gzip"})", true, 1, "StorageFile"},
      {R"({"type":"Http"})", true, 1, "StorageHTTP"},
      {R"({"type":"anything"})", true, 0, "StorageHTTPPiece"},
      {R"({"type":"filePiece","flags":true})", false, 0, "StorageFilePiece"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.config);
    Config config(row.config);
    const char* type = nullptr;
    ASSERT_TRUE(Dictionary_GetStringPtrByKey(config.get(), "type", &type));
    // No row expects 99, so a call that succeeds without setting flags is noticed.
    uint32_t flags = 99;
    int item_type = 0;
    EXPECT_EQ(Storage_ReadFlags(config.get(), type, &flags, &item_type), row.ok);
    if (row.ok) {
      EXPECT_EQ(flags, row.flags);
    } else {
      EXPECT_EQ(item_type, 2) << "the boolean's type number";
    }
    EXPECT_STREQ(Storage_TypeInterfaceName(type), row.table);
  }
}

TEST(StorageTest, ConfigureRefusals) {
  const struct {
    const char* config;
    const char* log;
  } rows[] = {
      {R"({"flags":1})", "Configuration dictionary missing type"},
      {R"({"type":5})", "Configuration dictionary missing type"},
      {R"({"type":"file","flags":true})", "Configuration dictionary invalid flag type (2)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.config);
    base::Storage storage;
    std::string logged;
    Storage_SetLogCallback(&storage, &logged, AppendLog);
    Config config(row.config);
    EXPECT_FALSE(Storage_Configure(&storage, nullptr, config.get(), nullptr));
    EXPECT_EQ(logged, row.log);
    // Type and flags are checked before a table is chosen, so these refusals leave the storage
    // without one.
    EXPECT_FALSE(Storage_HasInterface(&storage));
  }
}

// The HTTP back ends' own keys: the table is installed, Configure refuses.
TEST(StorageTest, HttpBackEndRefusals) {
  const struct {
    const char* config;
    const char* log;
  } rows[] = {
      {R"({"type":"httpPiece","url":"http://a/","source":""})", "Configuration dictionary missing pieceFormat"},
      {R"({"type":"httpPiece","source":""})", "Configuration dictionary missing baseUrl"},
      {R"({"type":"httpPiece","baseUrl":"http://a/"})", "Configuration dictionary missing source"},
      {R"({"type":"http"})", "Configuration dictionary missing url"},
      {R"({"type":"filePiece"})", "Configuration dictionary missing path"},
  };
  Config config(R"({"storage":{"pieceFormat":"p/{targetDigest}","deltaFormat":"d/{targetDigest}"}})");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.config);
    base::Storage storage;
    std::string logged;
    Storage_SetLogCallback(&storage, &logged, AppendLog);
    Config storage_config(row.config);
    // Only the first row gets no general configuration, so the missing pieceFormat is what stops
    // it. The others get both formats and must reach the check of the storage's own keys.
    const bool first = std::string(row.log).find("pieceFormat") != std::string::npos;
    EXPECT_FALSE(Storage_Configure(&storage, first ? nullptr : config.get(), storage_config.get(), nullptr));
    EXPECT_EQ(logged, row.log);
    EXPECT_TRUE(Storage_HasInterface(&storage));
  }
}

TEST(StorageTest, DumpWithoutBackEnd) {
  base::Storage storage;
  void* dump = Dictionary_Create();
  Storage_Dump(&storage, dump);
  EXPECT_EQ(*Dictionary_GetStringByKey(dump, "type"), "none");
  EXPECT_EQ(*Dictionary_GetStringByKey(dump, "id"), std::string(storage.header.id));
  int value = -1;
  EXPECT_TRUE(Dictionary_GetInt32ByKey(dump, "pendingRequests", &value));
  EXPECT_EQ(value, 0);
  Dictionary_Release(&dump);
}

// For an address a value is percent-encoded, so "a b/../c?" stays one path segment,
// a%20b%2F..%2Fc%3F. For a path, values such as "../../etc" and "a/b" are dropped, which leaves
// "//" at the end. A null source keeps its placeholder, and {TARGETDIGEST} shows that names match
// in either case.
TEST(StorageTest, ExpandKnowsWhatItBuilds) {
  const struct {
    const char* id;
    const char* source;
    bool address;
    const char* expected;
  } rows[] = {
      {"v2", "v1", false, "pieces/0/da39a3ee5e6b4b0d3255bfef95601890afd80709/v2/v1"},
      {"../../etc", "a/b", false, "pieces/0/da39a3ee5e6b4b0d3255bfef95601890afd80709//"},
      {"a b/../c?", "v1", true, "pieces/0/da39a3ee5e6b4b0d3255bfef95601890afd80709/a%20b%2F..%2Fc%3F/v1"},
      {"v2", nullptr, true, "pieces/0/da39a3ee5e6b4b0d3255bfef95601890afd80709/v2/{sourceInfoHash}"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.expected);
    test::ScopedMetaFile meta;
    // The id goes into the JSON text as it is, so a new row must not hold a quote or a backslash.
    ASSERT_EQ(meta.LoadText(std::string(R"({"id":")") + row.id +
                            R"(","files":[{"name":"a","size":1}],"pieces":{"digests":["2jmj7l5rSw0yVb/vlWAYkK/YBwk="]}})"),
              0);
    EXPECT_EQ(base::Storage::Expand("pieces/{targetIndex}/{TARGETDIGEST}/{targetInfoHash}/{sourceInfoHash}",
                                    meta.get(), 0, row.source, row.address),
              row.expected);
  }
}

using StorageDeathTest = ::testing::Test;

TEST(StorageDeathTest, PreconditionsAreFatal) {
  test::ExpectDeaths({
      {[] {
         // Only name is set; the other fields are zero, which is what makes the table incomplete.
         static const StorageInterface incomplete = {.name = "StorageFile"};
         base::Storage storage;
         Storage_SetInterface(&storage, &incomplete);
       },
       "Storage interface incomplete"},
      {[] {
         base::Storage storage;
         StorageRequest* request = StorageRequest_Create();
         Storage_Get(&storage, request, nullptr, nullptr, nullptr);
       },
       "Pointer is NULL"},
  });
}

}  // namespace
