/*
 * Tests how a catalog's address is built, how its document is checked and how its state changes
 * with loading, skipping and reset. The fixture connects one catalog to an error record through
 * the callbacks; most tests write a document to a temporary folder, load it by file URL and pump
 * the main thread until the catalog is no longer alive. Addresses are tested without any loading.
 * Separate tests cover the codes that mean a missing document and the checks on wrong or null
 * handles.
 */
#include "base/metafile/catalog.h"

#include <gtest/gtest.h>

#include <string>

#include "base/metafile/alias.h"
#include "core/data/dictionary.h"
#include "core/files/path.h"
#include "core/web/webget-errors.h"
#include "tests/base/support/document_errors.h"
#include "tests/base/support/web_client.h"
#include "tests/support/death_cases.h"
#include "tests/support/main_thread.h"
#include "tests/support/temp_dir.h"

namespace {

class CatalogTest : public testing::Test {
 protected:
  CatalogTest() : catalog_(Catalog_Create()) {
    Catalog_SetErrorCallback(catalog_, &errors_, test::DocumentErrors::Callback);
    Catalog_SetLogCallback(catalog_, &errors_, test::DocumentErrors::Log);
  }
  // Runs before the members are destroyed, so the catalog is gone while the web client and the
  // error record still exist.
  ~CatalogTest() override { Catalog_Delete(&catalog_); }

  // Loads the document text from a file; the failure code (0: none).
  int LoadText(const std::string& text) {
    const std::string path = dir_ / "catalog.json";
    EXPECT_TRUE(test::WriteFile(path, text));
    EXPECT_TRUE(Catalog_Load(catalog_, Path_ConvertToURL(path).c_str(), false));
    EXPECT_TRUE(main_.PumpUntil([&] { return !Catalog_IsAlive(catalog_); }));
    // The error record is not cleared here and may hold the code of an earlier load, so it is read
    // only when the catalog is not ok.
    return Catalog_IsOk(catalog_) ? 0 : errors_.code;
  }

  test::MainThread main_;
  test::WebClient web_;
  test::TempDir dir_;
  test::DocumentErrors errors_;
  Catalog* catalog_;
};

TEST_F(CatalogTest, AddressOfTheCatalog) {
  const struct {
    const char* name;
    const char* base;
    const char* remote;
    const char* local;
    bool two_version;
    int result;
    const char* url;
    bool report_error, update_path;
  } rows[] = {
      {"two versions", "http://h/c", "R2", "R1", true, 0, "http://h/c/R2/R1/catalog.json", false, true},
      {"slash kept", "http://h/c/", "R2", "R1", true, 0, "http://h/c/R2/R1/catalog.json", false, true},
      {"same id in another case", "http://h/c", "R2", "r2", true, 0, "http://h/c/R2/catalog.json", true, false},
      {"nothing installed", "http://h/c", "R2", nullptr, true, 0, "http://h/c/R2/catalog.json", true, false},
      {"no two versions wanted", "http://h/c", "R2", "R1", false, 0, "http://h/c/R2/catalog.json", true, false},
      {"document as given", "http://h/c/Fixed.JSON", nullptr, "R1", true, 0, "http://h/c/Fixed.JSON", true, false},
      {"ids as one segment", "http://h/c", "../x", "a/b?c", true, 0, "http://h/c/..%2Fx/a%2Fb%3Fc/catalog.json",
       false, true},
      {"percent and hash", "http://h/c", "50%#", nullptr, true, 0, "http://h/c/50%25%23/catalog.json", true, false},
      {"no remote id", "http://h/c", nullptr, "R1", true, kCatalogUrlRemoteIdRequired, "", true, true},
      {"empty remote id", "http://h/c", "", "R1", true, kCatalogUrlRemoteIdRequired, "", true, true},
      {"dot remote", "http://h/c", ".", nullptr, true, 976, "", true, true},
      {"dot-dot remote", "http://h/c", "..", "R1", true, 976, "", true, true},
      {"dot-dot local", "http://h/c", "R2", "..", true, 976, "", true, true},
      {"dot-dot local unused", "http://h/c", "R2", "..", false, 0, "http://h/c/R2/catalog.json", true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Reset sets the update path to true. Refused rows expect true because a failed build leaves
    // the flag as it was.
    Catalog_Reset(catalog_);
    std::string url;
    EXPECT_EQ(Catalog_BuildURL(catalog_, row.base, row.remote, row.local, row.two_version, &url), row.result);
    EXPECT_EQ(url, row.url);
    EXPECT_EQ(Catalog_IsUpdatePath(catalog_), row.update_path);
    void* dump = Dictionary_Create();
    Catalog_Dump(catalog_, dump);
    // Starts as the opposite of the expected value, so a dump that does not write the key cannot
    // pass by chance.
    bool update_path = !row.update_path;
    EXPECT_TRUE(Dictionary_GetBooleanByKey(dump, "updatePath", &update_path));
    EXPECT_EQ(update_path, row.update_path);
    Dictionary_Release(&dump);
  }
}

TEST_F(CatalogTest, RefusedIdFailsTheLoadThroughThePolicy) {
  // The answer and resume time the record will give when the catalog reports its failure; the time
  // is read back from the catalog below.
  errors_.answer = 3;
  errors_.resume = 1234;
  // The id is refused while the address is built, so nothing is started. The failure still goes
  // through the error callback once, just as a failed download would, and the caller gets the same
  // 976 as the return value.
  EXPECT_EQ(Catalog_LoadFrom(catalog_, "http://h/c", "..", nullptr, true, nullptr, nullptr), 976);
  EXPECT_EQ(errors_.calls, 1);
  EXPECT_EQ(errors_.code, 976);
  EXPECT_EQ(errors_.sub_code, 0);
  EXPECT_DOUBLE_EQ(Catalog_GetResumeTime(catalog_), 1234);
  EXPECT_FALSE(Catalog_IsAlive(catalog_));
  EXPECT_FALSE(Catalog_IsOk(catalog_));
  // No remote id: a configuration error, nothing is loaded or reported.
  EXPECT_EQ(Catalog_LoadFrom(catalog_, "http://h/c", nullptr, nullptr, true, nullptr, nullptr),
            kCatalogUrlRemoteIdRequired);
  // Still 1 from the first call: the missing id is told by the return value alone.
  EXPECT_EQ(errors_.calls, 1);
}

TEST_F(CatalogTest, LoadFromAsksTheAuthenticateCallbackWithTheUrl) {
  // The folder URL ends with a slash, so the expected address appends R2/catalog.json directly.
  const std::string base = Path_ConvertToURL(dir_.path());
  std::string asked;
  // A lambda without captures converts to a function pointer; the string to fill therefore comes
  // through user.
  const auto authenticate = [](void* user, const char* url) {
    *static_cast<std::string*>(user) = url;
    return false;
  };
  // Two versions are not wanted, so the installed id R1 does not appear in the address the
  // callback sees.
  ASSERT_EQ(Catalog_LoadFrom(catalog_, base.c_str(), "R2", "R1", false, &asked, authenticate), 0);
  EXPECT_EQ(asked, base + "R2/catalog.json");
  // The folder holds no such document, so the outcome is not checked; the pump only lets the load
  // come to its end.
  EXPECT_TRUE(main_.PumpUntil([&] { return !Catalog_IsAlive(catalog_); }));
}

TEST_F(CatalogTest, DocumentChecks) {
  // Two kinds of failure are kept apart: text that is no JSON gives 987, while JSON that parses
  // but lacks a usable id or metafile gives 976. The metafile must be an http or https address,
  // with the scheme in any case.
  const struct {
    const char* name;
    const char* document;
    int code;
    const char* metafile;
  } rows[] = {
      {"complete", R"({"id": "R2", "metafile": "https://cdn.test/R2/meta.json", "config": {"inplace": false}})", 0,
       "https://cdn.test/R2/meta.json"},
      {"scheme in capitals", R"({"id": "R2", "metafile": "HTTP://cdn.test/m.json"})", 0, "HTTP://cdn.test/m.json"},
      {"no id", R"({"metafile": "https://cdn.test/m.json"})", 976, nullptr},
      {"id not a string", R"({"id": 7, "metafile": "https://cdn.test/m.json"})", 976, nullptr},
      {"no metafile", R"({"id": "R2"})", 976, nullptr},
      // A local catalog has no web address to resolve against.
      {"relative metafile", R"({"id": "R2", "metafile": "meta.json"})", 976, nullptr},
      {"file metafile", R"({"id": "R2", "metafile": "file:///etc/passwd"})", 976, nullptr},
      {"path metafile", R"({"id": "R2", "metafile": "/etc/passwd"})", 976, nullptr},
      {"not json", "id: R2", 987, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Catalog_Reset(catalog_);
    EXPECT_EQ(LoadText(row.document), row.code);
    if (row.code == 0) {
      EXPECT_STREQ(Catalog_GetId(catalog_), "R2");
      EXPECT_STREQ(Catalog_GetMetaFile(catalog_), row.metafile);
    } else {
      // A refused document leaves nothing behind, not even an id that was valid by itself, as in
      // the row without a metafile.
      EXPECT_EQ(Catalog_GetId(catalog_), nullptr);
      EXPECT_EQ(Catalog_GetMetaFile(catalog_), nullptr);
      EXPECT_EQ(Catalog_GetConfigHandle(catalog_), nullptr);
    }
  }
  // Loads the complete document again, because the last row left the catalog without a
  // configuration.
  ASSERT_EQ(LoadText(rows[0].document), 0);
  void* config = Catalog_GetConfigHandle(catalog_);
  ASSERT_NE(config, nullptr);
  // Starts as true so that the false in the document proves the value was really read.
  bool inplace = true;
  EXPECT_TRUE(Dictionary_GetBooleanByKey(config, "inplace", &inplace));
  EXPECT_FALSE(inplace);
}

// The callback runs before the document is checked: the text has no metafile and would fail with
// 976, but the callback adds one and the load succeeds.
TEST_F(CatalogTest, BuildCallbackSeesAndMayChangeTheDocument) {
  const auto build = [](Catalog*, void* user, void* document) {
    ++*static_cast<int*>(user);
    Dictionary_SetStringByKey(document, "metafile", "https://cdn.test/changed.json");
    return true;
  };
  int calls = 0;
  Catalog_SetBuildCallback(catalog_, &calls, build);
  ASSERT_EQ(LoadText(R"({"id": "R2"})"), 0);
  EXPECT_EQ(calls, 1);
  EXPECT_STREQ(Catalog_GetMetaFile(catalog_), "https://cdn.test/changed.json");
  // Returning false refuses the load even though the document itself is valid. This lambda ignores
  // user, so null is passed.
  Catalog_SetBuildCallback(catalog_, nullptr, [](Catalog*, void*, void*) { return false; });
  EXPECT_EQ(LoadText(R"({"id": "R2", "metafile": "https://cdn.test/m.json"})"), 976);
}

TEST_F(CatalogTest, SkippedAndReset) {
  EXPECT_FALSE(Catalog_IsOk(catalog_));
  EXPECT_FALSE(Catalog_IsLoadComplete(catalog_));
  // Skipping makes the catalog ok and complete without a document, so callers must still expect a
  // null id after a successful state.
  Catalog_SkipLoad(catalog_);
  EXPECT_TRUE(Catalog_IsLoadSkipped(catalog_));
  EXPECT_TRUE(Catalog_IsOk(catalog_));
  EXPECT_TRUE(Catalog_IsLoadComplete(catalog_));
  EXPECT_EQ(Catalog_GetId(catalog_), nullptr);
  // Set to false first, so that the return to true after the reset can be seen.
  Catalog_SetUpdatePath(catalog_, false);
  Catalog_Reset(catalog_);
  EXPECT_FALSE(Catalog_IsLoadSkipped(catalog_));
  EXPECT_TRUE(Catalog_IsUpdatePath(catalog_));
  EXPECT_FALSE(Catalog_IsOk(catalog_));
}

// The code alone does not decide: 964 counts as missing with sub code 100002 but not with 100013,
// and 994 with 37 but not with 7. A plain 404 is missing, while 403 and the content error 976 are
// not.
TEST(CatalogDocumentTest, MissingDocumentCodes) {
  const struct {
    int code, sub_code;
    bool missing;
  } rows[] = {{404, 0, true},     {964, 100002, true}, {964, 100013, false}, {994, 37, true},
              {994, 7, false},    {403, 0, false},     {976, 0, false}};
  for (const auto& row : rows) EXPECT_EQ(Catalog_IsMissingDocument(row.code, row.sub_code), row.missing) << row.code;
}

// The casts let a handle of the wrong class through the compiler, so the mismatch must be caught
// at run time: the process dies with a message naming the expected class number. The last case
// passes a null base address with a valid catalog and must die as well.
TEST(CatalogDeathTest, HandleChecks) {
  test::ExpectDeaths({
      {[] { Catalog_GetId(reinterpret_cast<Catalog*>(Alias_Create())); }, "Class mismatch pointer .*expected 0x3d6b14c8"},
      {[] { Alias_GetValue(reinterpret_cast<Alias*>(Catalog_Create())); }, "Class mismatch pointer .*expected 0x8a67bdea"},
      {[] {
         Catalog* catalog = Catalog_Create();
         std::string url;
         Catalog_BuildURL(catalog, nullptr, "R2", nullptr, false, &url);
       },
       "Pointer is NULL"},
  });
}

}  // namespace
