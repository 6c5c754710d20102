// Removal of a tree below a root never leaves the root through a link.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/platform/platform-file.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class RemoveTreeTest : public ::testing::Test {
 protected:
  RemoveTreeTest() {
    fs::create_directories(root() + "/tree/sub");
    fs::create_directories(outside());
    test::WriteFile(root() + "/tree/a.txt", "a");
    test::WriteFile(root() + "/tree/sub/b.txt", "b");
    test::WriteFile(outside() + "/keep.txt", "keep");
  }
  std::string root() const { return temp_.path() + "root"; }
  std::string outside() const { return temp_.path() + "outside"; }
  test::TempDir temp_;
};

TEST_F(RemoveTreeTest, RemovesTheTreeAndUnlinksInnerLinksWithoutFollowingThem) {
  fs::create_directory_symlink(outside(), root() + "/tree/sub/out");
  fs::create_symlink(outside() + "/keep.txt", root() + "/tree/file-link");
  ASSERT_TRUE(Platform_RemoveTreeBelow(root().c_str(), (root() + "/tree").c_str()));
  EXPECT_FALSE(fs::exists(root() + "/tree"));
  EXPECT_TRUE(fs::exists(root()));
  EXPECT_EQ(test::ReadFile(outside() + "/keep.txt"), "keep");
}

TEST_F(RemoveTreeTest, ALinkOnTheWayOrAPathOutsideIsRefused) {
  fs::create_directory_symlink(outside(), root() + "/via");
  struct {
    std::string path;
  } const cases[] = {
      {root() + "/via/keep.txt"},          // a link on the way down
      {root() + "/../outside/keep.txt"},   // climbing out
      {outside() + "/keep.txt"},           // another tree
      {root()},                            // the root itself
      {"relative/path"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(Platform_RemoveTreeBelow(root().c_str(), c.path.c_str())) << c.path;
    EXPECT_EQ(test::ReadFile(outside() + "/keep.txt"), "keep") << c.path;
  }
  // A link as the last component goes itself; its target stays.
  ASSERT_TRUE(Platform_RemoveTreeBelow(root().c_str(), (root() + "/via").c_str()));
  EXPECT_FALSE(fs::is_symlink(root() + "/via"));
  EXPECT_TRUE(fs::exists(outside() + "/keep.txt"));
}

}  // namespace
