/*
 * Tests how a task reads its arguments: typed getters that expand macros, lists flattened to
 * command-line fields, dictionaries merged from several forms, and key-value pairs. The other half
 * covers documents that may have to be signed, from the decision by URL and arguments to the
 * decoding and the error it leaves on the task. Most tests build a one-task workflow from a piece
 * of JSON and call the task functions on it directly. Some change process-wide state, namely the
 * certificate store table and the authentication switch, and put it back at their end.
 */
#include "workflow/task/task.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/runtime/cmdline.h"
#include "core/formats/json.h"
#include "core/trust/authenticate-switch.h"
#include "core/trust/authenticate.h"
#include "core/trust/cert-store-jwks.h"
#include "core/trust/cert-store-table.h"
#include "core/trust/cert-store.h"
#include "tests/core/trust/jws_vectors.h"
#include "tests/support/numeric_locale.h"
#include "tests/workflow/support/task_fixture.h"
#include "workflow/app/workflow-app.h"

namespace {

class TaskArgsTest : public test::TaskTest {
 protected:
  // Pastes the text in as further members of the task object. It must hold at least one member,
  // since an empty text would leave a trailing comma in the document.
  Task* Make(const std::string& arguments) {
    auto& workflow = Workflow(R"({"t": {"type": "Test", )" + arguments + "}}");
    return workflow.Create("t");
  }
};

// "1.5" is one and a half under a desktop locale whose decimal point is a
// comma too (a NumberCompare of 1.5 with 1 answered equalTo).
TEST_F(TaskArgsTest, NumberArgumentsReadTheSameUnderACommaLocale) {
  Task* task = Make(R"("text": "1.5", "negative": "-0.25", "number": 2.75)");
  // Switched on after the document is loaded, so that only the getters run under it. A conversion
  // that follows the locale would stop at the point and read "-0.25" as zero.
  test::ScopedCommaLocale comma;
  double number = 0;
  EXPECT_TRUE(Task_GetNumberArgument(task, "text", &number));
  EXPECT_EQ(number, 1.5);
  EXPECT_TRUE(Task_GetNumberArgument(task, "negative", &number));
  EXPECT_EQ(number, -0.25);
  EXPECT_TRUE(Task_GetNumberArgument(task, "number", &number));
  EXPECT_EQ(number, 2.75);
}

TEST_F(TaskArgsTest, TypedGettersExpandTheRawText) {
  Task* task = Make(R"("s": "v{appVersion}", "n": 2.5, "i": "12", "b": "{flag}", "word": "abc",
                      "d": {"k": 1}, "l": [1])");
  // Added after the task was created and still found, because macros are expanded when the
  // argument is read. "{flag}" becomes "on", which reads as true.
  WorkflowApp_AddMacro("flag", "on");
  const char* raw = nullptr;
  EXPECT_TRUE(Task_GetArgumentPtr(task, "s", &raw));
  EXPECT_STREQ(raw, "v{appVersion}");
  // A number has a raw text too, while a dictionary has none and fails in the next line.
  EXPECT_TRUE(Task_GetArgumentPtr(task, "n", &raw));
  EXPECT_FALSE(Task_GetArgumentPtr(task, "d", &raw));
  EXPECT_EQ(Task_GetStringArgument(task, "s"), "v8.0.43");
  EXPECT_EQ(Task_GetStringArgument(task, "n"), "2.5");
  EXPECT_EQ(Task_GetStringArgument(task, "d"), std::nullopt);
  EXPECT_EQ(Task_GetStringArgument(task, "absent"), std::nullopt);
  double number = -1;
  EXPECT_TRUE(Task_GetNumberArgument(task, "i", &number));
  EXPECT_EQ(number, 12);
  EXPECT_FALSE(Task_GetNumberArgument(task, "word", &number));
  // The failed read overwrote the 12 of the read before, so a caller cannot keep a preset value
  // through a failure.
  EXPECT_EQ(number, 0);
  bool flag = false;
  EXPECT_TRUE(Task_GetBooleanArgument(task, "b", &flag));
  EXPECT_TRUE(flag);
  EXPECT_FALSE(Task_GetBooleanArgument(task, "word", &flag));
  EXPECT_FALSE(flag);
  // This overload takes a fallback: "word" is present but is no boolean, so the fallback true
  // comes back.
  EXPECT_TRUE(Task_GetBooleanArgument(task, "word", true));
  EXPECT_FALSE(Task_GetBooleanArgument(task, "absent", false));
  int type = 0;
  EXPECT_TRUE(Task_GetArgumentType(task, "l", &type));
  EXPECT_EQ(type, kDictionaryTypeList);
  EXPECT_TRUE(Task_HasArgument(task, "d"));
}

TEST_F(TaskArgsTest, MultiStringItemsReadBackAsOneFieldEach) {
  Task* plain = Make(R"("list": ["one", "two"], "text": "a {appVersion}")");
  // Each list item is quoted and followed by a blank, the last one included. A plain text, as in
  // the next check, is expanded but gets no quotes.
  EXPECT_EQ(Task_GetMultiStringArgument(plain, "list"), "\"one\" \"two\" ");
  EXPECT_EQ(Task_GetMultiStringArgument(plain, "text"), "a 8.0.43");
  EXPECT_EQ(Task_GetMultiStringArgument(plain, "absent"), std::nullopt);

  // Items that simple quoting would break: a backslash at the end could swallow the closing quote,
  // a lone quote could open a field, and the empty item must still count as one.
  const std::vector<std::string> items = {"with blank", "say \"hi\"", "dir\\", "\"", "a\\\"b", "plain", "", "it's",
                                          "--name=\"x y\""};
  std::string json = R"("list": [)";
  for (size_t i = 0; i < items.size(); ++i) {
    std::string escaped;
    for (char c : items[i]) {
      // Escapes for JSON only, so that the loaded item equals the original. The quoting under test
      // happens later, in the getter.
      if (c == '"' || c == '\\') escaped += '\\';
      escaped += c;
    }
    json += (i ? ", \"" : "\"") + escaped + "\"";
  }
  Task* task = Make(json + "]");
  const std::optional<std::string> line = Task_GetMultiStringArgument(task, "list");
  ASSERT_TRUE(line);
  // The count comes first because a wrongly quoted item would merge with its neighbour or split,
  // and shift the fields after it.
  EXPECT_EQ(CommandLine_GetFieldCount(line->c_str()), static_cast<int>(items.size())) << *line;
  for (size_t i = 0; i < items.size(); ++i)
    EXPECT_EQ(CommandLine_GetField(line->c_str(), static_cast<int>(i)), items[i]) << *line;
}

TEST_F(TaskArgsTest, DictionaryArgumentsMergeListsAndJSONText) {
  // "authenticate" is false so that the JSON text in "j" may be read without a signature.
  Task* task = Make(R"("d": {"a": 1}, "l": ["x"], "j": "{\"b\": \"{appVersion}\"}", "bad": "[trux, 1]", "n": true,
                      "authenticate": false)");
  void* target = Dictionary_Create();
  EXPECT_TRUE(Task_GetDictionaryArgument(task, "d", target));
  EXPECT_TRUE(Task_GetDictionaryArgument(task, "l", target));
  EXPECT_TRUE(Task_GetDictionaryArgument(task, "j", target));
  EXPECT_FALSE(Task_GetDictionaryArgument(task, "n", target));
  EXPECT_FALSE(Task_GetDictionaryArgument(task, "absent", target));
  // All three reads went into one target, in call order, and the two failed ones added nothing.
  // The list item has no key, hence the bare ["x"] among the named members.
  EXPECT_EQ(test::ToJSON(target), R"({"a":1,["x"],"b":"8.0.43"})");
  EXPECT_FALSE(Task_GetDictionaryArgument(task, "bad", target));
  Task_Start(task);
  Settle();
  Task_GetDictionaryArgument(task, "bad", target);
  // One error, although "bad" was read both before and after the start. "trux" begins like true
  // and so fails as a boolean.
  EXPECT_EQ(Task_GetErrorCount(task), 1);
  EXPECT_TRUE(Task_HasError(task, "Json_Error_Boolean"));
  Dictionary_Release(&target);
}

TEST_F(TaskArgsTest, ADocumentThatMustBeSignedIsNeverReadAsPlainJSON) {
  struct Row {
    const char* arguments;
    bool decoded;
    const char* error;
  };
  // The text is the same unsigned JSON in each row; only the need for a signature changes. Plain
  // http asks for one, https does not, and naming a store asks for one even over https.
  const Row rows[] = {
      {R"("authenticate": false)", true, nullptr},
      {R"("url": "https://host/a.json")", true, nullptr},
      {R"("url": "http://host/a.json")", false, "Json_Error_DecodeSignature"},
      {R"("url": "https://host/a.json", "store": "app")", false, "Json_Error_DecodeSignature"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.arguments);
    Task* task = Make(row.arguments);
    Task_Start(task);
    Settle();
    void* target = Dictionary_Create();
    const char* text = R"({"k": "v"})";
    EXPECT_EQ(Task_DecodeJSON(task, text, static_cast<int>(strlen(text)), target), row.decoded);
    // A refused document must leave nothing behind in the target either.
    EXPECT_EQ(Dictionary_ContainsKey(target, "k"), row.decoded);
    if (row.error != nullptr) {
      EXPECT_TRUE(Task_HasError(task, row.error));
    }
    Dictionary_Release(&target);
  }
}

// A signed document is verified against the task's store list when it must
// be signed, and only unwrapped when it need not be.
TEST_F(TaskArgsTest, SignedDocumentsDecodeThroughTheTaskStores) {
  using namespace test::jws;
  void* keys = Dictionary_Create();
  core::JSON reader(keys);
  ASSERT_TRUE(reader.Load(kA3KeySet));
  CertStoreJWKS* jwks = CertStoreJWKS_Create();
  CertStoreJWKS_SetJWKSHandle(jwks, keys);
  // Drops the local reference only; the key set is still needed by the store when the rows below
  // verify against it.
  Dictionary_Release(&keys);
  core::ScopedCertStore signers(CertStoreJWKS_GetInterfaceHandle(jwks));
  CertStoreJWKS_Release(&jwks);
  // Entered in the process's table under the name that the "store" arguments below use.
  CertStoreTable_Add(core::Authenticate::Get()->GetTable(), "signers", true, signers.get());
  std::string forged = kA3KidToken;
  // Changes one character near the end of the token, and picks 'B' when it already is 'A' so that
  // the two always differ. The payload stays readable, which the last row depends on.
  forged[forged.size() - 4] = forged[forged.size() - 4] == 'A' ? 'B' : 'A';
  struct Row {
    const char* arguments;
    const std::string& text;
    bool decoded;
    const char* error;
  };
  // A token that unwraps but does not verify gives Json_Error_Authenticate, unlike the unsigned
  // text of the test before, which gives Json_Error_DecodeSignature.
  const Row rows[] = {
      {R"("url": "http://host/a.json", "store": "signers")", kA3KidToken, true, nullptr},
      {R"("url": "http://host/a.json", "store": "signers")", forged, false, "Json_Error_Authenticate"},
      {R"("url": "http://host/a.json")", kA3KidToken, false, "Json_Error_Authenticate"},  // "app" lacks the key
      {R"("url": "https://host/a.json")", forged, true, nullptr},  // not required: the payload
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.arguments);
    Task* task = Make(row.arguments);
    Task_Start(task);
    Settle();
    void* target = Dictionary_Create();
    EXPECT_EQ(Task_DecodeJSON(task, row.text.c_str(), static_cast<int>(row.text.size()), target), row.decoded);
    EXPECT_EQ(Dictionary_GetStringByKey(target, "k"), row.decoded ? std::optional<std::string>("v") : std::nullopt);
    if (row.error != nullptr) {
      EXPECT_TRUE(Task_HasError(task, row.error));
    }
    Dictionary_Release(&target);
  }
  // The table outlives this test, so the name is handed to the "null" store and later tests do not
  // find these signers.
  core::ScopedCertStore null_store(core::Authenticate::Get()->GetTableCertStore("null"));
  CertStoreTable_Add(core::Authenticate::Get()->GetTable(), "signers", true, null_store.get());
}

TEST_F(TaskArgsTest, WhichDownloadsMustBeAuthenticated) {
  // The base address for the first four rows. Below it only paths starting with "datastore", in
  // upper or lower case, need a signature; "data/store" does not.
  WorkflowApp_AddMacro("#contentUrl", "http://skin.local/");
  struct Row {
    const char* arguments;
    const char* url;
    bool security;
    bool expected;
  };
  // Elsewhere http needs a signature and https does not, and a missing URL counts as needing one.
  // "authenticate": false lifts that, a named store brings it back, and with the switch off no row
  // needs one.
  const Row rows[] = {
      {"", "http://skin.local/DataStore/x", true, true},
      {"", "HTTP://SKIN.LOCAL/datastore.json", true, true},
      {"", "http://skin.local/data/store", true, false},
      {"", "http://skin.local/page.json", true, false},
      {"", "https://cdn/x.json", true, false},
      {"", "http://cdn/x.json", true, true},
      {"", "", true, true},
      {R"("authenticate": false)", "", true, false},
      {R"("authenticate": false, "store": "app")", "https://cdn/x", true, true},
      {R"("store": ["a", "b"])", "https://cdn/x", true, true},
      {R"("store": "app")", "http://cdn/x", false, false},
      {"", "http://cdn/x.json", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.arguments) + " " + row.url);
    // Make cannot take an empty text, so a member without meaning for the check stands in.
    Task* task = Make(std::string(row.arguments).empty() ? R"("x": 0)" : row.arguments);
    Authenticate_SetEnabled(row.security);
    EXPECT_EQ(Task_ShouldAuthenticate(task, row.url), row.expected);
  }
  // The switch belongs to the process; the last row left it off.
  Authenticate_SetEnabled(true);
}

TEST_F(TaskArgsTest, KeyValuePairs) {
  Task* pairs = Make(R"("keyValuePairs": {"a{appVersion}": 1, "b": 2, "c": 3})");
  std::vector<std::string> keys;
  auto collect = [](void* user, const char* key, void*, void*) {
    auto* keys = static_cast<std::vector<std::string>*>(user);
    keys->emplace_back(key);
    // Returning false ends the enumeration: one key gives 1 < 2 and goes on, the second gives 2 <
    // 2 and stops, so "c" is not reached. The enumeration still answers true.
    return keys->size() < 2;
  };
  EXPECT_TRUE(Task_HasKeyValuePairs(pairs));
  EXPECT_TRUE(Task_EnumerateKeyValuePairs(pairs, &keys, collect));
  EXPECT_EQ(keys, (std::vector<std::string>{"a8.0.43", "b"}));

  // The short form, one pair spelled as "key" and "value". Without "value" it is no pair, as the
  // last check shows.
  Task* single = Make(R"("key": "k", "value": [1])");
  keys.clear();
  EXPECT_TRUE(Task_HasKeyValuePairs(single));
  EXPECT_TRUE(Task_EnumerateKeyValuePairs(single, &keys, collect));
  EXPECT_EQ(keys, std::vector<std::string>{"k"});
  EXPECT_FALSE(Task_HasKeyValuePairs(Make(R"("key": "k")")));
}

}  // namespace
