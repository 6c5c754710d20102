// The repository tasks on file storages: a producer's tree as the remote
// source. RepositoryCheck answers "install", then, after RepositorySync,
// "upToDate"; a newer version is "update" and RepositorySync brings it in;
// RepositoryErase empties the tree; a configuration without "repository"
// fails with the configuration error; progress ends at 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/aio/asyncfile.h"
#include "tests/base/support/producer.h"
#include "tests/base/support/tree_listing.h"
#include "tests/support/peer_command.h"
#include "tests/support/temp_dir.h"
#include "tests/workflow/tasks/tasks_fixture.h"

namespace {

namespace fs = std::filesystem;

std::string Lines(const test::TaskRun& run) {
  std::string text;
  for (const std::string& line : run.log.lines) text += line + "\n";
  return text;
}

class RepositoryTasksPeer : public test::TasksTest {
 protected:
  void SetUp() override { AsyncFile_Init(); }
  void TearDown() override { AsyncFile_Remove(); }
  struct Version {
    std::string tree;
    std::string meta;
  };
  Version Produce(const std::string& name, uint32_t seed) {
    const std::string tree = dir_ / (name + "/");
    test::producer::MakeTree(tree, seed);
    const test::producer::Bundle bundle(tree, dir_ / (name + "-bundle/"), "--piece-size 4096 --id " + name);
    EXPECT_TRUE(bundle.ok());
    return {tree, bundle.meta()};
  }
  // A task of `type` for `version` (extra arguments as a JSON tail).
  test::TaskRun Task(const std::string& type, const Version& version, const std::string& extra = "") {
    const std::string name = fs::path(version.tree).parent_path().filename().string();
    return RunUntilDone(R"({"main": {"type": ")" + type + R"(", "repository": "demo", "authenticate": false, "metafile": ")" +
                        (dir_ / "state/meta.json") + R"(", "remote": {"id": ")" + name + R"(", "metafile": ")" +
                        version.meta + R"(", "type": "file", "path": ")" + version.tree +
                        R"("}, "local": {"type": "file", "path": ")" + out() +
                        R"("}, "install": "install", "update": "update", "upToDate": "upToDate")" + extra + "}" +
                        test::Targets({"install", "update", "upToDate"}) + "}");
  }
  std::string out() { return dir_ / "out/"; }
  std::string Result(const test::TaskRun& run) { return run.started.empty() ? "" : run.started.back(); }
  test::TempDir dir_;
};

TEST_F(RepositoryTasksPeer, CheckSyncUpdateErase) {
  const Version v1 = Produce("v1", 1);
  test::TaskRun run = Task("RepositoryCheck", v1);
  EXPECT_TRUE(run.errors.empty()) << Lines(run);
  EXPECT_EQ(Result(run), "install") << Lines(run);

  run = Task("RepositorySync", v1);
  EXPECT_TRUE(run.errors.empty()) << Lines(run);
  test::tree::ExpectEqualTrees(v1.tree, out());
  EXPECT_EQ(test::ReadFile(dir_ / "state/meta.json"), test::ReadFile(v1.meta));
  EXPECT_NE(run.status.find(R"("progress":1)"), std::string::npos) << run.status;

  run = Task("RepositorySync", v1, R"(, "check": true)");
  EXPECT_EQ(Result(run), "upToDate") << Lines(run);

  const Version v2 = Produce("v2", 2);
  EXPECT_EQ(Result(Task("RepositoryCheck", v2)), "update");
  run = Task("RepositorySync", v2);
  EXPECT_TRUE(run.errors.empty()) << Lines(run);
  test::tree::ExpectEqualTrees(v2.tree, out());

  run = Task("RepositoryErase", v2);
  EXPECT_TRUE(run.errors.empty()) << Lines(run);
  EXPECT_FALSE(fs::exists(dir_ / "state/meta.json"));
  EXPECT_TRUE(!fs::exists(out()) || fs::is_empty(out()));
}

TEST_F(RepositoryTasksPeer, MissingRepositoryNameIsAConfigurationError) {
  const test::TaskRun run = RunUntilDone(R"({"main": {"type": "RepositorySync", "local": {"type": "file", "path": ")" +
                                         out() + R"("}}})");
  EXPECT_TRUE(run.completed);
  EXPECT_TRUE(run.HasError("Repository_ErrorSource_Config")) << Lines(run);
}

}  // namespace
