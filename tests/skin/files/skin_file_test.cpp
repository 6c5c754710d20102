/*
 * Tests a skin that is a plain directory: attaching it, opening entries by relative name, asking
 * for a status without an open, and refusing names and links that lead out. The attachment is
 * global, so each test attaches what it needs and the destructor removes it again. The helper Read
 * takes the usual path of creating a handle, opening, reading all the bytes and deleting.
 */
#include "skin/files/skin-file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

// The file 'secret' lies beside the skin, so names that climb out aim at something real. skin_
// ends in a slash because that is the form in which the attached path is reported.
class SkinFileTest : public ::testing::Test {
 protected:
  SkinFileTest() {
    std::filesystem::create_directories(root_ / "skin/pages");
    test::WriteFile(root_ / "skin/main.json", "{\"loadTimeout\": 3}");
    test::WriteFile(root_ / "skin/pages/index.html", "<html></html>");
    test::WriteFile(root_ / "secret", "outside");
    skin_ = root_ / "skin/";
  }
  ~SkinFileTest() override { SkinFile_Remove(); }

  // The entry's bytes, or "<refused>" when it does not open.
  static std::string Read(const char* name) {
    SkinFile* file = SkinFile_Create();
    std::string text = "<refused>";
    if (SkinFile_Open(file, name)) {
      text.assign(static_cast<size_t>(SkinFile_GetFilesize(file)), '\0');
      int count = 0;
      // A read that fills its buffer returns true even when it takes the last byte. Only the next
      // one reports the end.
      EXPECT_TRUE(SkinFile_Read(file, text.data(), static_cast<int>(text.size()), &count));
      EXPECT_EQ(count, static_cast<int>(text.size()));
      EXPECT_FALSE(SkinFile_Read(file, text.data(), 1, &count));  // the end
    }
    // The handle must be deleted whether or not the open worked, and the call clears the caller's
    // pointer.
    EXPECT_TRUE(SkinFile_Delete(&file));
    EXPECT_EQ(file, nullptr);
    return text;
  }

  test::TempDir root_;
  std::string skin_;
};

TEST_F(SkinFileTest, OnlyOneDirectoryAttachesAndFilesAreRefused) {
  EXPECT_FALSE(SkinFile_Attach((root_ / "secret").c_str()));
  EXPECT_FALSE(SkinFile_Attach((root_ / "missing").c_str()));
  EXPECT_FALSE(SkinFile_IsAttached());
  ASSERT_TRUE(SkinFile_Attach(skin_.c_str()));
  EXPECT_TRUE(SkinFile_IsAttached());
  EXPECT_EQ(std::string(SkinFile_GetAttachedPath()), skin_);
  // The directory itself is fine. It is refused because one is already attached.
  EXPECT_FALSE(SkinFile_Attach((root_ / "skin").c_str()));
  SkinFile_Remove();
  EXPECT_FALSE(SkinFile_IsAttached());
}

TEST_F(SkinFileTest, EntriesAreReadByRelativeName) {
  ASSERT_TRUE(SkinFile_Attach(skin_.c_str()));
  EXPECT_EQ(Read("main.json"), "{\"loadTimeout\": 3}");
  EXPECT_EQ(Read("pages/index.html"), "<html></html>");
  EXPECT_EQ(Read("./pages//index.html"), "<html></html>");
  EXPECT_EQ(Read("missing.json"), "<refused>");
  EXPECT_EQ(Read("pages"), "<refused>");  // a directory is no entry
  EXPECT_TRUE(SkinFile_ContentExists("main.json"));
  EXPECT_FALSE(SkinFile_ContentExists("nothing"));
}

TEST_F(SkinFileTest, AStatusIsWhatTheOpenFindsAndTheDescriptorCanBeTaken) {
  ASSERT_TRUE(SkinFile_Attach(skin_.c_str()));
  SkinFile* file = SkinFile_Create();
  ASSERT_TRUE(SkinFile_Open(file, "pages/index.html"));
  SkinFileStatus status;
  ASSERT_TRUE(SkinFile_Stat("./pages//index.html", &status));
  EXPECT_EQ(status.size, SkinFile_GetFilesize(file));
  EXPECT_EQ(status.modified, SkinFile_GetModifiedDate(file));
  EXPECT_FALSE(status.has_crc);
  EXPECT_FALSE(status.deflated);
  for (const char* name : {"missing.json", "pages"}) EXPECT_FALSE(SkinFile_Stat(name, &status)) << name;
  // The taker owns the descriptor; the handle reads as closed.
  const int descriptor = SkinFile_ReleaseDescriptor(file);
  ASSERT_GE(descriptor, 0);
  EXPECT_FALSE(SkinFile_IsOpen(file));
  // The descriptor is handed out once, so two owners can never close the same one.
  EXPECT_EQ(SkinFile_ReleaseDescriptor(file), -1);
  char byte = 0;
  EXPECT_EQ(pread(descriptor, &byte, 1, 0), 1);
  EXPECT_EQ(byte, '<');
  close(descriptor);
  SkinFile_Delete(&file);
}

TEST_F(SkinFileTest, NamesThatLeaveTheSkinAreRefused) {
  // Neither 'link' nor 'up/secret' looks wrong as text, so a check of the name alone would let
  // both through. The first leads to a file outside, the second through the directory above the
  // skin.
  ASSERT_EQ(symlink((root_ / "secret").c_str(), (root_ / "skin/link").c_str()), 0);
  ASSERT_EQ(symlink(root_.path().c_str(), (root_ / "skin/up").c_str()), 0);
  ASSERT_TRUE(SkinFile_Attach(skin_.c_str()));
  const std::string absolute = root_ / "secret";
  // 'pages/..' does not leave the skin but comes back to its root, which is a directory and no
  // entry, and the empty name is refused as well.
  for (const char* name : {"../secret", "pages/../../secret", "..\\secret", "/etc/passwd", absolute.c_str(), "link",
                           "up/secret", "pages/..", ""}) {
    EXPECT_EQ(Read(name), "<refused>") << name;
    EXPECT_FALSE(SkinFile_ContentExists(name)) << name;
    SkinFileStatus status;
    EXPECT_FALSE(SkinFile_Stat(name, &status)) << name;
  }
}

TEST_F(SkinFileTest, LinksThatStayInsideTheSkinAreFollowed) {
  // The targets are relative, so they resolve from the link's own directory and stay below the
  // root.
  ASSERT_EQ(symlink("pages/index.html", (root_ / "skin/inner.html").c_str()), 0);
  ASSERT_EQ(symlink("pages", (root_ / "skin/folder").c_str()), 0);
  ASSERT_TRUE(SkinFile_Attach(skin_.c_str()));
  EXPECT_EQ(Read("inner.html"), "<html></html>");
  EXPECT_EQ(Read("folder/index.html"), "<html></html>");
  // A status never follows a link: those are left to the open.
  SkinFileStatus status;
  EXPECT_FALSE(SkinFile_Stat("inner.html", &status));
  EXPECT_FALSE(SkinFile_Stat("folder/index.html", &status));
}

TEST_F(SkinFileTest, ASkinReachedThroughALinkIsItsTarget) {
  ASSERT_EQ(symlink((root_ / "skin").c_str(), (root_ / "current").c_str()), 0);
  ASSERT_TRUE(SkinFile_Attach((root_ / "current").c_str()));
  // The path reported is the resolved target with a slash at its end, although the link was given
  // without one.
  EXPECT_EQ(std::string(SkinFile_GetAttachedPath()), skin_);
  EXPECT_EQ(Read("main.json"), "{\"loadTimeout\": 3}");
}

}  // namespace
