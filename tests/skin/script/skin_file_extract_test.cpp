/*
 * Checks the copying of a skin's entry into memory or out to a file, in steps of at most 16 KiB. A
 * copy is given its names, started and then stepped until it is done, and announces its start and
 * its end as notifications that are delivered only when the center is pumped. The tests drive it
 * first through its C functions, then through script calls as a page would, and last as a workflow
 * task. Entries are written into the attached skin directory and file targets go to a separate
 * temporary folder, so what is read and what is written never mix.
 */
#include "skin/script/skin-file-extract.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/text/base64.h"
#include "skin/script/skin-file-extract-task.h"
#include "tests/skin/script/script_object_fixture.h"
#include "workflow/engine/workflow.h"

namespace {

// Bytes that differ from step to step, so a misplaced piece shows.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  // The product alone repeats every 256 bytes, which would make all 16 KiB steps look the same.
  // The added step number shifts each one: byte 0 is 0, byte 16384 is 1 and byte 32768 is 2.
  for (size_t i = 0; i < size; ++i) bytes[i] = char((i * 131 + i / 16384) & 0xff);
  return bytes;
}

class SkinFileExtractTest : public test::ScriptObjectTest {
 protected:
  // Runs the copy to its end through the main queue and the bridge's pass.
  void Run(SkinFileExtract* extract) {
    SkinFileExtract_Start(extract);
    // One direct call stands in for the bridge, which does not know an object made in C++. The
    // later steps come through the main queue, so pumping is enough to finish the copy.
    SkinFileExtract_Process(extract);
    // The limit keeps a copy that never ends from hanging the test; the caller's checks fail
    // instead.
    for (int pass = 0; pass < 1000 && !SkinFileExtract_IsDone(extract); ++pass) Pump();
    // The copy may be done before its completion has been delivered, so the rest of the queue is
    // drained too.
    Settle();
  }

  test::TempDir out_;
};

TEST_F(SkinFileExtractTest, MemoryModeMovesSixteenKibPerStepAndServesViews) {
  Write("docs/big.bin", Pattern(40000));
  SkinFileExtract* extract = SkinFileExtract_Create();
  SkinFileExtract_SetFilename(extract, "docs/big.bin");
  SkinFileExtract_Start(extract);
  // 40000 bytes are two full steps of 16384 and a last one of 7232. Nothing is pumped in between,
  // so each Process call accounts for exactly one step.
  for (const int64_t copied : {16384, 32768, 40000}) {
    EXPECT_FALSE(SkinFileExtract_IsDone(extract));
    SkinFileExtract_Process(extract);
    EXPECT_EQ(SkinFileExtract_GetCopied(extract), copied);
  }
  // The step that moves the last byte also ends the copy; no further empty step is needed.
  EXPECT_TRUE(SkinFileExtract_IsDone(extract));
  EXPECT_TRUE(SkinFileExtract_IsOk(extract));
  EXPECT_EQ(SkinFileExtract_GetBufferSize(extract), 40000);
  Settle();
  EXPECT_EQ(Take(), (std::vector<std::string>{"SkinFileExtract/Start", R"(SkinFileExtract/Complete {"successful":true})"}));
  const uint8_t* bytes = nullptr;
  int count = 0;
  // The bytes are a view, not a copy for the caller, so they are compared before the object is
  // released.
  ASSERT_TRUE(SkinFileExtract_GetBuffer(extract, 0, 40000, &bytes, &count));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), size_t(count)), Pattern(40000));
  SkinFileExtract_Release(&extract);
  EXPECT_EQ(extract, nullptr);
}

TEST_F(SkinFileExtractTest, PagesReadTheBufferInBase64Pieces) {
  const std::string entry = Pattern(40000);
  Write("docs/big.bin", entry);
  const std::string id = Create("QVR.SkinFileExtract");
  EXPECT_EQ(Call(id, R"({"method":"setFilename","filename":"docs/big.bin"})"), R"({"returnValue":true})");
  EXPECT_EQ(Call(id, R"({"method":"getFilename"})"), R"({"returnValue":"docs/big.bin"})");
  EXPECT_EQ(Call(id, R"({"method":"getOutputFilename"})"), R"({"returnValue":""})");
  EXPECT_EQ(Call(id, R"({"method":"start"})"), R"({"returnValue":true})");
  // Here the bridge owns the object and steps it in its own pass. Three steps are enough for 40000
  // bytes, so 20 rounds leave ample room.
  for (int pass = 0; pass < 20; ++pass) {
    Interop_Process();
    Pump();
  }
  EXPECT_EQ(Call(id, R"({"method":"getBufferSize"})"), R"({"returnValue":40000})");
  // The entry's final byte, at offset 39999: asking for 10 bytes from there gives just this one.
  const std::string last = core::Base64::Encode({reinterpret_cast<const uint8_t*>(entry.data()) + 39999, 1}, SIZE_MAX);
  // A piece is cut at the end of the buffer, but one that would hold nothing is null, as at offset
  // 40000 or with length 0. Numbers that cannot be an offset, such as -1, 0.5 or 1e300, also
  // answer null: the call itself succeeds, unlike those with a missing or mistyped argument
  // further down.
  const struct {
    const char* arguments;
    std::string answer;
  } cases[] = {
      {R"("offset":39999,"length":10)", "\"" + last + "\""},
      {R"("offset":40000,"length":10)", "null"},
      {R"("offset":-1,"length":10)", "null"},
      {R"("offset":0,"length":0)", "null"},
      {R"("offset":0.5,"length":4)", "null"},
      {R"("offset":1e300,"length":4)", "null"},
      {R"("offset":0,"length":3)",
       "\"" + core::Base64::Encode({reinterpret_cast<const uint8_t*>(entry.data()), 3}, SIZE_MAX) + "\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Call(id, std::string(R"({"method":"getBuffer",)") + c.arguments + "}"),
              R"({"returnValue":)" + c.answer + "}")
        << c.arguments;
  }
  // Missing, mistyped and unknown.
  EXPECT_EQ(Call(id, R"({"method":"getBuffer","offset":0})"), "<failed>");
  EXPECT_EQ(Call(id, R"({"method":"getBuffer","offset":"0","length":1})"), "<failed>");
  EXPECT_EQ(Call(id, R"({"method":"setFilename"})"), "<failed>");
  // Method names are matched with their case, so the capital S makes this an unknown method.
  EXPECT_EQ(Call(id, R"({"method":"SetFilename","filename":"x"})"), "<failed>");
  EXPECT_TRUE(Release(id));
}

TEST_F(SkinFileExtractTest, FileModeWritesTheEntryAndCutsALongerOldTarget) {
  // Sizes around the step of 16384: nothing at all, one byte, one short of a step, exactly one
  // step, a second step of a single byte, and several steps.
  const size_t sizes[] = {0, 1, 16383, 16384, 16385, 40000};
  for (const size_t size : sizes) {
    const std::string name = "entry" + std::to_string(size);
    Write(name, Pattern(size));
    const std::string target = out_ / (name + ".out");
    // The old target is 5000 bytes longer than the entry, so a copy that only overwrote its
    // beginning would leave x's at the end and fail the comparison.
    ASSERT_TRUE(test::WriteFile(target, std::string(size + 5000, 'x')));
    SkinFileExtract* extract = SkinFileExtract_Create();
    SkinFileExtract_SetFilename(extract, name.c_str());
    SkinFileExtract_SetOutputFilename(extract, target.c_str());
    Run(extract);
    EXPECT_TRUE(SkinFileExtract_IsOk(extract)) << size;
    EXPECT_EQ(test::ReadFile(target), Pattern(size)) << size;
    // File mode holds no copy of the entry to view.
    const uint8_t* bytes = nullptr;
    int count = 0;
    EXPECT_FALSE(SkinFileExtract_GetBuffer(extract, 0, 1, &bytes, &count)) << size;
    // Take also empties the record, so the next size starts with a clean list.
    EXPECT_EQ(Take().back(), R"(SkinFileExtract/Complete {"successful":true})") << size;
    SkinFileExtract_Release(&extract);
  }
}

TEST_F(SkinFileExtractTest, AnEmptyEntryGivesAnEmptyBufferSuccessfully) {
  Write("empty.txt", "");
  SkinFileExtract* extract = SkinFileExtract_Create();
  SkinFileExtract_SetFilename(extract, "empty.txt");
  Run(extract);
  EXPECT_TRUE(SkinFileExtract_IsOk(extract));
  // An empty buffer is a success, but it has no byte to view, so even offset 0 is refused below.
  EXPECT_EQ(SkinFileExtract_GetBufferSize(extract), 0);
  const uint8_t* bytes = nullptr;
  int count = 0;
  EXPECT_FALSE(SkinFileExtract_GetBuffer(extract, 0, 1, &bytes, &count));
  SkinFileExtract_Release(&extract);
}

TEST_F(SkinFileExtractTest, FailuresCompleteUnsuccessfully) {
  Write("docs/a.txt", "abc");
  // A 2 GiB entry without its bytes on disk: memory mode refuses it at once.
  Write("huge.bin", "");
  // Grows the file to 2147483648 bytes, one more than a signed 32-bit int can hold. The size is
  // only set, not written, so it takes no real disk space.
  ASSERT_EQ(truncate((skin_ / "huge.bin").c_str(), off_t(1) << 31), 0);
  // A plain file where the last case needs a folder, so "file/below" cannot be created.
  ASSERT_TRUE(test::WriteFile(out_ / "file", "x"));
  // An empty output selects memory mode, so the first three cases fail while reading and the last
  // one while opening its target.
  const struct {
    const char* name;
    std::string output;
  } cases[] = {
      {"docs/missing.txt", ""},
      {"../outside.txt", ""},
      {"huge.bin", ""},
      {"docs/a.txt", out_ / "file/below"},
  };
  for (const auto& c : cases) {
    SkinFileExtract* extract = SkinFileExtract_Create();
    SkinFileExtract_SetFilename(extract, c.name);
    SkinFileExtract_SetOutputFilename(extract, c.output.c_str());
    Run(extract);
    // Done only means that the copy has ended. Callers have to ask IsOk as well to tell success
    // from failure.
    EXPECT_TRUE(SkinFileExtract_IsDone(extract)) << c.name;
    EXPECT_FALSE(SkinFileExtract_IsOk(extract)) << c.name;
    EXPECT_EQ(Take(), (std::vector<std::string>{"SkinFileExtract/Start",
                                                R"(SkinFileExtract/Complete {"successful":false})"}))
        << c.name;
    SkinFileExtract_Release(&extract);
  }
}

TEST_F(SkinFileExtractTest, NamesSetDuringACopyKeepItsMode) {
  Write("big.bin", Pattern(40000));
  const std::string target = out_ / "t.bin";
  // Each round starts in one mode and then sets the output name that would select the other.
  for (const bool to_file : {false, true}) {
    SkinFileExtract* extract = SkinFileExtract_Create();
    SkinFileExtract_SetFilename(extract, "big.bin");
    if (to_file) SkinFileExtract_SetOutputFilename(extract, target.c_str());
    SkinFileExtract_Start(extract);
    SkinFileExtract_Process(extract);
    // One step of 16384 bytes has been made, so the copy is under way when the name changes.
    SkinFileExtract_SetOutputFilename(extract, to_file ? "" : target.c_str());
    // Run calls Start again on the running copy. That must not make it pick up the new name or
    // change its mode.
    Run(extract);
    EXPECT_TRUE(SkinFileExtract_IsOk(extract)) << to_file;
    const uint8_t* bytes = nullptr;
    int count = 0;
    // The requested 1 MiB is more than the entry has, so the view is cut to its 40000 bytes. In
    // file mode the call is refused and count keeps its 0.
    EXPECT_EQ(SkinFileExtract_GetBuffer(extract, 0, 1 << 20, &bytes, &count), !to_file);
    EXPECT_EQ(count, to_file ? 0 : 40000);
    if (to_file) {
      EXPECT_EQ(test::ReadFile(target), Pattern(40000));
    }
    SkinFileExtract_Release(&extract);
  }
}

TEST_F(SkinFileExtractTest, AFailedCopyStartsOverWhenStartedAgain) {
  Write("huge.bin", "");
  ASSERT_EQ(truncate((skin_ / "huge.bin").c_str(), off_t(1) << 31), 0);
  SkinFileExtract* extract = SkinFileExtract_Create();
  SkinFileExtract_SetFilename(extract, "huge.bin");
  // The second round starts the same object without a Reset. It has to announce a start and a
  // failure again, not stay silent because it is already done.
  for (int round = 0; round < 2; ++round) {
    Run(extract);
    EXPECT_TRUE(SkinFileExtract_IsDone(extract));
    EXPECT_FALSE(SkinFileExtract_IsOk(extract));
    EXPECT_EQ(Take(), (std::vector<std::string>{"SkinFileExtract/Start",
                                                R"(SkinFileExtract/Complete {"successful":false})"}));
  }
  SkinFileExtract_Release(&extract);
}

TEST_F(SkinFileExtractTest, ResetClearsAndStartsAgain) {
  Write("a.txt", "first");
  Write("b.txt", "second entry");
  SkinFileExtract* extract = SkinFileExtract_Create();
  SkinFileExtract_SetFilename(extract, "a.txt");
  Run(extract);
  ASSERT_TRUE(SkinFileExtract_IsOk(extract));
  // Forgets the name, the result and the buffer together, so a new name must be set before the
  // next run.
  SkinFileExtract_Reset(extract);
  EXPECT_STREQ(SkinFileExtract_GetFilename(extract), "");
  EXPECT_FALSE(SkinFileExtract_IsDone(extract));
  EXPECT_EQ(SkinFileExtract_GetBufferSize(extract), 0);
  SkinFileExtract_SetFilename(extract, "b.txt");
  Run(extract);
  const uint8_t* bytes = nullptr;
  int count = 0;
  // "second entry" has 12 bytes, so the length of 100 is cut to 12. Anything left of "first" would
  // show in the comparison.
  ASSERT_TRUE(SkinFileExtract_GetBuffer(extract, 0, 100, &bytes, &count));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), size_t(count)), "second entry");
  SkinFileExtract_Release(&extract);
}

TEST_F(SkinFileExtractTest, ReleaseMidCopyCancelsTheQueuedStep) {
  // Needs seven steps, so the copy is certain to be unfinished after the single one below.
  Write("big.bin", Pattern(100000));
  SkinFileExtract* extract = SkinFileExtract_Create();
  SkinFileExtract_SetFilename(extract, "big.bin");
  SkinFileExtract_Start(extract);
  SkinFileExtract_Process(extract);
  ASSERT_FALSE(SkinFileExtract_IsDone(extract));
  SkinFileExtract_Release(&extract);
  // A step still queued would run here on the freed object; the release has to take it out of the
  // queue.
  Settle();
  // A copy released on its way ends without a completion, so observers cannot count on one for
  // every start.
  EXPECT_EQ(Take(), (std::vector<std::string>{"SkinFileExtract/Start"}));
}

TEST_F(SkinFileExtractTest, PagePathsForTheOutputAreChecked) {
  const std::string id = Create("QVR.SkinFileExtract");
  // The link's target does not exist. The path is refused for being a link, wherever it leads.
  std::filesystem::create_symlink(out_ / "elsewhere", out_ / "link");
  // A page may give an absolute path or clear the name with an empty one. A ".." is refused even
  // where the path would stay inside the folder, as "sub/../x.bin" does.
  const struct {
    std::string path;
    const char* answer;
  } cases[] = {
      {out_ / "x.bin", "true"},
      {"", "true"},
      {"relative/x.bin", "false"},
      {out_ / "sub/../x.bin", "false"},
      {out_ / "link", "false"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Call(id, R"({"method":"setOutputFilename","outputFilename":")" + c.path + "\"}"),
              std::string(R"({"returnValue":)") + c.answer + "}")
        << c.path;
  }
  // The second row cleared the name, and the refused paths after it must not have replaced it.
  EXPECT_EQ(Call(id, R"({"method":"getOutputFilename"})"), R"({"returnValue":""})");
  EXPECT_TRUE(Release(id));
}

// The task type, in a workflow that registered it.
class SkinFileExtractTaskTest : public SkinFileExtractTest {
 protected:
  // The arguments are pasted right after the type inside the JSON object, so they have to begin
  // with a comma.
  Task* Start(const std::string& arguments) {
    // Replaces the workflow of an earlier call, so a task returned before must not be used any
    // more. Callers settle first, while the old workflow still exists.
    workflow_ = std::make_unique<test::TestWorkflow>(R"({"copy": {"type": "SkinFileExtract")" + arguments + "}}");
    // The type has to be registered before a task of that type is created from the definition.
    EXPECT_TRUE(Workflow_RegisterTaskHandler(workflow_->get(), &kSkinFileExtractTaskType));
    Task* task = workflow_->Create("copy");
    EXPECT_NE(task, nullptr);
    if (task == nullptr) return nullptr;
    Task_Start(task);
    for (int pass = 0; pass < 1000 && !Task_IsCompleted(task); ++pass) Pump();
    return task;
  }
  // Queued work may still refer to the task, so it is drained before the workflow goes. Both
  // happen before the base destructors take down the bridge and the workflow application.
  ~SkinFileExtractTaskTest() override {
    Settle();
    workflow_.reset();
  }

  std::unique_ptr<test::TestWorkflow> workflow_;
};

TEST_F(SkinFileExtractTaskTest, CopiesIntoAFolderUnderTheEntrysName) {
  Write("docs/readme.txt", Pattern(20000));
  // The output is an existing folder, so the task adds the entry's last name part:
  // "docs/readme.txt" arrives as "readme.txt", without "docs".
  Task* task = Start(R"(, "path": "docs/readme.txt", "outputPath": ")" + out_.path() + "\"");
  ASSERT_NE(task, nullptr);
  EXPECT_TRUE(Task_IsCompleted(task));
  EXPECT_EQ(Task_GetErrorCount(task), 0);
  EXPECT_EQ(test::ReadFile(out_ / "readme.txt"), Pattern(20000));
  // Missing folders of a file target are made.
  Settle();
  // Nothing exists at this path, so it is taken as the target file's own name.
  task = Start(R"(, "path": "docs/readme.txt", "outputPath": ")" + out_ / "new/sub/copy.txt" + "\"");
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(Task_GetErrorCount(task), 0);
  EXPECT_EQ(test::ReadFile(out_ / "new/sub/copy.txt"), Pattern(20000));
}

TEST_F(SkinFileExtractTaskTest, MissingArgumentsAndEntriesFail) {
  Write("docs/readme.txt", "text");
  const struct {
    std::string arguments;
    const char* error;
  } cases[] = {
      {R"(, "outputPath": ")" + out_.path() + "\"", "Task_Error_MissingArg"},
      {R"(, "path": "docs/readme.txt")", "Task_Error_MissingArg"},
      {R"(, "path": "docs/none.txt", "outputPath": ")" + out_.path() + "\"", "Platform_Error_AccessInvalid"},
  };
  for (const auto& c : cases) {
    Task* task = Start(c.arguments);
    // Missing arguments do not stop the task from being created; they show only as an error once
    // it has run.
    ASSERT_NE(task, nullptr) << c.arguments;
    EXPECT_TRUE(Task_IsCompleted(task)) << c.arguments;
    EXPECT_TRUE(Task_HasError(task, c.error)) << c.arguments;
    Settle();
  }
  // No case may leave anything behind, not even an empty target for the entry that does not exist.
  EXPECT_TRUE(std::filesystem::is_empty(out_.path()));
}

using SkinFileExtractDeathTest = SkinFileExtractTest;

TEST_F(SkinFileExtractDeathTest, NullNamesAndForeignHandlesStop) {
  SkinFileExtract* extract = SkinFileExtract_Create();
  EXPECT_DEATH(SkinFileExtract_SetFilename(extract, nullptr), "Pointer is NULL");
  EXPECT_DEATH(SkinFileExtract_SetOutputFilename(extract, nullptr), "Pointer is NULL");
  EXPECT_DEATH(SkinFileExtract_Start(nullptr), "Pointer is NULL");
  // A live object of another class, so the null check passes and the class check has to catch it.
  // The statement runs in the child process, so the extra object is never made in this one.
  EXPECT_DEATH(SkinFileExtract_Start(reinterpret_cast<SkinFileExtract*>(SkinFile_Create())), "Class mismatch");
  SkinFileExtract_Release(&extract);
}

}  // namespace
