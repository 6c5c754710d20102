/*
 * Checks how documents get into a workflow from files, text buffers and dictionaries, and what
 * each way does to the content already there. Files add to the document, while buffers and
 * dictionaries take a flag that chooses between merging and replacing. The fixture owns one
 * workflow, and the tests compare its whole document as JSON text, so a surplus key fails just as
 * a missing one does. The last test goes one step further and creates tasks from the loaded
 * entries.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/data/dictionary.h"
#include "tests/support/temp_dir.h"
#include "tests/workflow/support/task_fixture.h"
#include "workflow/engine/workflow.h"

namespace {

class WorkflowDocumentTest : public test::TaskTest {
 protected:
  WorkflowDocumentTest() : workflow_(Workflow_Create()) {}
  ~WorkflowDocumentTest() override { Workflow_Release(&workflow_); }

  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = dir_ / name;
    // Binary mode keeps the line ends as written. The stream is a temporary, so the file is
    // flushed and closed before the path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::string Document() const { return test::ToJSON(Workflow_GetDictionaryHandle(workflow_)); }
  bool Buffer(const std::string& text, bool append = false) {
    return Workflow_LoadBuffer(workflow_, text.data(), static_cast<int>(text.size()), append);
  }
  // An unknown macro is left as its placeholder, so a result such as "{workflowPath}" means that
  // the macro was never set.
  std::string Macro(const char* name) { return Workflow_ExpandString(workflow_, std::string("{") + name + "}"); }

  test::TempDir dir_;
  ::Workflow* workflow_;
};

// A text that is valid JSON but no YAML mapping, and one that is YAML only:
// the reader chosen decides the outcome.
constexpr const char* kJSONOnly = "{\"a\": {\"type\": \"Test\"},\n\"b\":\t{\"type\": \"Test\"}}";
constexpr const char* kYAMLOnly = "a:\n  type: Test\n";

TEST_F(WorkflowDocumentTest, TheExtensionChoosesTheReader) {
  struct Case {
    const char* name;
    const char* text;
  };
  // Any extension that does not name JSON, and a name without one, goes to the YAML reader.
  for (const Case& c : {Case{"w.JSON", "{\"a\": {\"type\": \"Test\"}}"}, Case{"w.json", "{\"a\": {\"type\": \"Test\"}}"},
                        Case{"w.yml", kYAMLOnly}, Case{"w.txt", kYAMLOnly}, Case{"noext", kYAMLOnly}}) {
    // Loading a file adds to the document, so without the reset the entries of earlier cases would
    // remain.
    Workflow_Reset(workflow_);
    EXPECT_TRUE(Workflow_LoadFile(workflow_, Write(c.name, c.text).c_str())) << c.name;
    EXPECT_EQ(Document(), R"({"a":{"type":"Test"}})") << c.name;
  }
  // YAML text in a file named as JSON does not parse as JSON.
  Workflow_Reset(workflow_);
  EXPECT_FALSE(Workflow_LoadFile(workflow_, Write("y.json", kYAMLOnly).c_str()));
  EXPECT_EQ(Document(), "{}");
}

TEST_F(WorkflowDocumentTest, FilesAddToTheDocumentAndSetThePathMacros) {
  const std::string first = Write("first.yaml", "a:\n  type: Test\n  v: 1\nb:\n  type: Test\n");
  const std::string second = Write("second.json", R"({"b": {"type": "Other"}, "c": {"type": "Test"}})");
  ASSERT_TRUE(Workflow_LoadFile(workflow_, first.c_str()));
  // Loading the same file again leaves the document unchanged, with no doubled entries.
  ASSERT_TRUE(Workflow_LoadFile(workflow_, first.c_str()));
  EXPECT_EQ(Document(), R"({"a":{"type":"Test","v":1},"b":{"type":"Test"}})");
  ASSERT_TRUE(Workflow_LoadFile(workflow_, second.c_str()));
  // An entry present in both files takes the later value, so b turns from "Test" into "Other",
  // while a is kept and c is added.
  EXPECT_EQ(Document(), R"({"a":{"type":"Test","v":1},"b":{"type":"Other"},"c":{"type":"Test"}})");
  // The macros follow the file loaded last.
  EXPECT_EQ(Macro("workflowPath"), second);
  EXPECT_EQ(Macro("workflowDirectory"), dir_.path());
  EXPECT_FALSE(Workflow_LoadFile(workflow_, (dir_ / "missing.yaml").c_str()));
}

TEST_F(WorkflowDocumentTest, BufferRules) {
  // A buffer has no extension, so its text decides the reader; leading blanks, line ends and tabs
  // must not disturb that choice.
  EXPECT_TRUE(Buffer(std::string(" \n\t") + kJSONOnly));
  EXPECT_EQ(Document(), R"({"a":{"type":"Test"},"b":{"type":"Test"}})");
  EXPECT_TRUE(Buffer(kYAMLOnly));  // replaces
  EXPECT_EQ(Document(), R"({"a":{"type":"Test"}})");
  EXPECT_TRUE(Buffer("c:\n  type: Test\n", true));  // appends
  EXPECT_EQ(Document(), R"({"a":{"type":"Test"},"c":{"type":"Test"}})");
  // Blank text appended adds nothing and still succeeds, whereas the empty text below replaces the
  // document and so clears it.
  EXPECT_TRUE(Buffer("   \n", true));
  EXPECT_EQ(Document(), R"({"a":{"type":"Test"},"c":{"type":"Test"}})");
  EXPECT_TRUE(Buffer(""));
  EXPECT_EQ(Document(), "{}");
  EXPECT_EQ(Macro("workflowPath"), "{workflowPath}");  // a buffer sets no macros
}

TEST_F(WorkflowDocumentTest, AFailedParseChangesNothing) {
  ASSERT_TRUE(Buffer(kYAMLOnly));
  // The text holds \q, which is no escape in JSON.
  EXPECT_FALSE(Buffer("{\"x\": \"bad \\q escape\"}", true));
  EXPECT_FALSE(Buffer("{\"x\": {\"type\": \"Te", true)) << "a JSON text cut short";
  // This one would replace the document, so it shows that the old content is dropped only after
  // the new text has parsed.
  EXPECT_FALSE(Buffer("a: \"unclosed", false));
  EXPECT_EQ(Document(), R"({"a":{"type":"Test"}})");
}

TEST_F(WorkflowDocumentTest, DictionariesMergeOrReplace) {
  void* extra = Dictionary_Create();
  // The dotted path creates the nested dictionary x on the way to its type.
  Dictionary_SetStringByPath(extra, "x.type", "Test");
  ASSERT_TRUE(Buffer(kYAMLOnly));
  EXPECT_TRUE(Workflow_LoadDictionary(workflow_, extra, true));
  EXPECT_EQ(Document(), R"({"a":{"type":"Test"},"x":{"type":"Test"}})");
  // The same dictionary is loaded a second time and released by the test afterwards, so loading
  // does not take it over.
  EXPECT_TRUE(Workflow_LoadDictionary(workflow_, extra, false));
  EXPECT_EQ(Document(), R"({"x":{"type":"Test"}})");
  Dictionary_Release(&extra);
}

TEST_F(WorkflowDocumentTest, APrivateEntryMakesAPrivateTaskWithoutTheMark) {
  // The key is quoted because a bare # would begin a YAML comment. The mark makes the entry
  // private and is not part of the task's name.
  ASSERT_TRUE(Buffer("\"#secret\":\n  type: Test\nopen:\n  type: Test\n"));
  Workflow_RegisterTaskHandler(workflow_, &test::kTestTaskType);
  EXPECT_TRUE(Workflow_CanCreateTask(workflow_, "secret"));
  Task* task = nullptr;
  ASSERT_TRUE(Workflow_CreateTask(workflow_, "secret", nullptr, nullptr, &task));
  EXPECT_STREQ(Task_GetName(task), "secret");
  EXPECT_TRUE(Task_IsPrivate(task));
  ASSERT_TRUE(Workflow_CreateTask(workflow_, "open", nullptr, nullptr, &task));
  EXPECT_FALSE(Task_IsPrivate(task));
}

}  // namespace
