/*
 * Loads small alias documents from a temporary folder through file URLs and checks which value the
 * key "game" yields. The fixture owns one alias whose error and log callbacks both write to a
 * shared error record. A load is only started by the call; pumping the main thread until the alias
 * is no longer alive finishes it, and results are read after that. Reset clears the value and the
 * state but not the key or the callbacks, so one alias serves several loads in a row.
 */
#include "base/metafile/alias.h"

#include <gtest/gtest.h>

#include <string>

#include "core/files/path.h"
#include "tests/base/support/document_errors.h"
#include "tests/base/support/web_client.h"
#include "tests/support/main_thread.h"
#include "tests/support/temp_dir.h"

namespace {

class AliasTest : public testing::Test {
 protected:
  // The URL is built from the temporary folder, so dir_ has to stay declared before url_: members
  // are initialised in declaration order.
  AliasTest() : alias_(Alias_Create()), url_(Path_ConvertToURL(dir_ / "alias.json")) {
    Alias_SetErrorCallback(alias_, &errors_, test::DocumentErrors::Callback);
    Alias_SetLogCallback(alias_, &errors_, test::DocumentErrors::Log);
    Alias_SetKey(alias_, "game");
  }
  // The alias goes first, in the destructor body, while the web client and the error record it
  // points to still exist.
  ~AliasTest() override { Alias_Delete(&alias_); }

  // Returns 0 when the alias ends up ok, else the code the error callback recorded.
  int LoadText(const std::string& text) {
    EXPECT_TRUE(test::WriteFile(dir_ / "alias.json", text));
    // Clearing the record keeps its address, so the registered callbacks stay valid while codes
    // and lines of an earlier load disappear.
    errors_ = {};
    EXPECT_TRUE(Alias_Load(alias_, url_.c_str(), false));
    EXPECT_TRUE(main_.PumpUntil([&] { return !Alias_IsAlive(alias_); }));
    return Alias_IsOk(alias_) ? 0 : errors_.code;
  }

  test::MainThread main_;
  test::WebClient web_;
  test::TempDir dir_;
  test::DocumentErrors errors_;
  Alias* alias_;
  const std::string url_;
};

TEST_F(AliasTest, LooksUpTheRepositoryName) {
  // A null value marks a row whose lookup must fail. Values are strings that must be neither empty
  // nor "..", yet "a/b" passes unsplit.
  const struct {
    const char* name;
    const char* document;
    const char* value;
  } rows[] = {
      {"found", R"({"tools": "t1", "game": "v2.1", "other": 3})", "v2.1"},
      {"id with a slash is kept whole", R"({"game": "a/b"})", "a/b"},
      {"another repository only", R"({"tools": "t1"})", nullptr},
      {"not a string", R"({"game": 7})", nullptr},
      {"dot-dot", R"({"game": ".."})", nullptr},
      {"empty", R"({"game": ""})", nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Alias_Reset(alias_);
    const int code = LoadText(row.document);
    if (row.value != nullptr) {
      EXPECT_EQ(code, 0);
      EXPECT_STREQ(Alias_GetValue(alias_), row.value);
      EXPECT_TRUE(errors_.lines.empty());
    } else {
      EXPECT_EQ(code, 976);
      // The failure comes from the content of the document, so it carries no sub code.
      EXPECT_EQ(errors_.sub_code, 0);
      EXPECT_EQ(Alias_GetValue(alias_), nullptr);
      ASSERT_EQ(errors_.lines.size(), 1u);
      EXPECT_EQ(errors_.lines[0], "Alias: Unable to locate alias game in " + url_);
    }
  }
}

TEST_F(AliasTest, SkipAndReset) {
  ASSERT_EQ(LoadText(R"({"game": "v3"})"), 0);
  EXPECT_TRUE(Alias_IsLoadComplete(alias_));
  Alias_Reset(alias_);
  EXPECT_EQ(Alias_GetValue(alias_), nullptr);
  EXPECT_FALSE(Alias_IsOk(alias_));
  EXPECT_FALSE(Alias_IsLoadComplete(alias_));
  // A skipped load counts as ok and complete although no document was read.
  Alias_SkipLoad(alias_);
  EXPECT_TRUE(Alias_IsLoadSkipped(alias_));
  EXPECT_TRUE(Alias_IsOk(alias_));
  EXPECT_TRUE(Alias_IsLoadComplete(alias_));
  // The key stays through a reset: a new load finds it again.
  Alias_Reset(alias_);
  EXPECT_FALSE(Alias_IsLoadSkipped(alias_));
  ASSERT_EQ(LoadText(R"({"game": "v4"})"), 0);
  EXPECT_STREQ(Alias_GetValue(alias_), "v4");
}

TEST_F(AliasTest, MissingDocumentGoesToTheErrorCallback) {
  // The record hands these to the alias as the callback's answer; the resume time 77 must come
  // back from the alias below.
  errors_.answer = 3;
  errors_.resume = 77;
  // The start succeeds even though the file does not exist; the failure arrives through the
  // callback during the pump.
  ASSERT_TRUE(Alias_Load(alias_, Path_ConvertToURL(dir_ / "none.json").c_str(), false));
  EXPECT_TRUE(main_.PumpUntil([&] { return !Alias_IsAlive(alias_); }));
  EXPECT_EQ(errors_.calls, 1);
  EXPECT_FALSE(Alias_IsOk(alias_));
  EXPECT_FALSE(Alias_IsLoadComplete(alias_));
  EXPECT_DOUBLE_EQ(Alias_GetResumeTime(alias_), 77);
}

}  // namespace
