// Version information of program files against outside readers: PE version
// resources compiled by llvm-rc and linked by lld-link, read back by
// python3-pefile; Mach-O __info_plist sections shown by llvm-objdump.
#include <gtest/gtest.h>
#include "tests/support/source_dir.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/data/dictionary.h"
#include "core/trust/executable.h"
#include "core/trust/macho-file.h"
#include "core/trust/pe-file.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace {

// The string items of a Dictionary as sorted "key\tvalue" lines.
std::string Lines(void* dictionary) {
  // An item without a key or a string value is passed over, so it never shows up in a comparison
  // made with this text.
  std::vector<std::string> lines;
  void* item = nullptr;
  // The item just visited is the cursor: ItemGetNext reads it and then overwrites it through the
  // same variable.
  for (bool more = Dictionary_ItemGetFirst(dictionary, &item); more;
       more = Dictionary_ItemGetNext(dictionary, item, &item)) {
    const auto& key = Dictionary_ItemGetKey(dictionary, item);
    const auto& value = Dictionary_ItemGetString(dictionary, item);
    if (key && value) lines.push_back(*key + "\t" + *value);
  }
  // Sorting makes the text independent of the dictionary's own order. The tab sorts below any
  // printable character, so "A\t..." comes before "AB\t...", the same order that PefileLines gets
  // by sorting on the key.
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// SetUp compiles one object file, main.o, into the test's own directory. Link joins it with a
// version resource, then PefileLines and OurLines render the same image in the same line format so
// that the two texts can be compared directly.
class PeVersionPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and gtest then leaves out the test body, so a machine without
    // the tools reports a skip and not a failure.
    if (!test::HasTool("clang-14") || !test::HasTool("lld-link-14") || !test::HasTool("llvm-rc-14") ||
        !test::RunShell("/usr/bin/python3 -c 'import pefile' 2>&1"))
      GTEST_SKIP() << "clang-14, lld-link-14, llvm-rc-14 or python3-pefile missing";
    ASSERT_TRUE(test::WriteFile(dir_ / "main.c", "int entry(void) { return 42; }\n"));
    ASSERT_TRUE(test::RunShell("cd " + dir_.path() + " && clang-14 --target=x86_64-pc-windows-msvc -c main.c 2>&1"));
  }
  // Links main.c with the resource script; the image's path.
  std::string Link(const std::string& name, const std::string& script) {
    // EXPECT and not ASSERT, because ASSERT needs a function returning void. After a failed step
    // the path is still returned, and the image may not exist.
    EXPECT_TRUE(test::WriteFile(dir_ / (name + ".rc"), script));
    // The entry point is named and default libraries are off, so no C runtime or Windows SDK is
    // needed. The name also forms the .rc, .res and .exe files, so a second link under the same
    // name in one test overwrites the first.
    EXPECT_TRUE(test::RunShell("cd " + dir_.path() + " && llvm-rc-14 -fo " + name + ".res " + name +
                               ".rc && lld-link-14 -nodefaultlib -entry:entry -subsystem:console main.o " + name +
                               ".res -out:" + name + ".exe 2>&1"));
    return dir_ / (name + ".exe");
  }
  // pefile's strings, with FileVersion and ProductVersion from the fixed
  // file info where the strings lack them.
  static std::string PefileLines(const std::string& path) {
    static const char kScript[] = R"(
import pefile, sys
pe = pefile.PE(sys.argv[1])
out = {}
for info in getattr(pe, "FileInfo", []):
    for entry in info:
        if entry.Key == b"StringFileInfo":
            for table in entry.StringTable:
                for k, v in table.entries.items():
                    out[k.decode("utf-8")] = v.decode("utf-8")
fixed = pe.VS_FIXEDFILEINFO[0]
def dotted(ms, ls):
    return "%d.%d.%d.%d" % (ms >> 16, ms & 0xffff, ls >> 16, ls & 0xffff)
out.setdefault("FileVersion", dotted(fixed.FileVersionMS, fixed.FileVersionLS))
out.setdefault("ProductVersion", dotted(fixed.ProductVersionMS, fixed.ProductVersionLS))
sys.stdout.write("".join("%s\t%s\n" % item for item in sorted(out.items())))
)";
    // The fallback text has no newline, so it can't equal a result of Lines, and a failed script
    // shows up as a mismatch.
    return test::RunShell("/usr/bin/python3 -c '" + std::string(kScript) + "' " + path).value_or("python failed");
  }
  static std::string OurLines(const std::string& path, bool* found) {
    // A new dictionary for each call keeps entries of one image out of the next. The text is built
    // before the release.
    void* dictionary = Dictionary_Create();
    *found = PEFile_GetInfoDictionary(path.c_str(), dictionary);
    const std::string text = Lines(dictionary);
    Dictionary_Release(&dictionary);
    return text;
  }

  test::TempDir dir_;
};

TEST_F(PeVersionPeerTest, VersionResourcesMatchPefile) {
  // The first script has a FileVersion string but no ProductVersion, so one comes from the strings
  // and the other from the fixed numbers. The second has no strings at all, and its 65535 needs
  // the full unsigned 16-bit range.
  const std::pair<const char*, const char*> scripts[] = {
      {"strings",
       "1 VERSIONINFO\nFILEVERSION 1,2,3,4\nPRODUCTVERSION 5,6,7,8\nBEGIN\n BLOCK \"StringFileInfo\"\n BEGIN\n"
       "  BLOCK \"040904b0\"\n  BEGIN\n   VALUE \"CompanyName\", L\"T\\x00e4rnex Makers\"\n"
       "   VALUE \"FileVersion\", \"1.2.3.4-beta\"\n   VALUE \"ProductName\", \"tarnex\"\n"
       "   VALUE \"Empty\", \"\"\n  END\n END\n BLOCK \"VarFileInfo\"\n BEGIN\n  VALUE \"Translation\", 0x409, 1200\n END\nEND\n"},
      {"fixed", "1 VERSIONINFO\nFILEVERSION 9,10,11,12\nPRODUCTVERSION 13,14,65535,0\nBEGIN\nEND\n"},
  };
  for (const auto& [name, script] : scripts) {
    SCOPED_TRACE(name);
    const std::string path = Link(name, script);
    bool found = false;
    // This must run before found is checked, since OurLines sets it.
    EXPECT_EQ(OurLines(path, &found), PefileLines(path));
    EXPECT_TRUE(found);
  }
  // A string wins over the fixed file info; the map reads the resource.
  EXPECT_EQ(Executable_GetFileVersion((dir_ / "strings.exe").c_str()), "1.2.3.4-beta");
  EXPECT_EQ(Executable_GetProductVersion((dir_ / "strings.exe").c_str()), "5.6.7.8");
  // U+00E4 from the script is expected as its two UTF-8 bytes, c3 a4.
  EXPECT_EQ(Executable_GetCompanyName((dir_ / "strings.exe").c_str()), "T\xc3\xa4rnex Makers");
  EXPECT_EQ(Executable_GetFileVersion((dir_ / "fixed.exe").c_str()), "9.10.11.12");
  // Every StringTable counts (pefile stops after the first: it compares the
  // next table's offset from the resource start with the block's length).
  const std::string two = Link("two", "1 VERSIONINFO\nBEGIN\n BLOCK \"StringFileInfo\"\n BEGIN\n"
                                      "  BLOCK \"040904b0\"\n  BEGIN\n   VALUE \"A\", \"1\"\n  END\n"
                                      "  BLOCK \"040704b0\"\n  BEGIN\n   VALUE \"LegalCopyright\", \"(c) 2026\"\n  END\n"
                                      " END\nEND\n");
  std::ostringstream copyright;
  // The value stands only in the second table, so a reader that stops after the first fails here.
  EXPECT_TRUE(Executable_ExpandKey("copyright", two.c_str(), copyright));
  EXPECT_EQ(copyright.str(), "(c) 2026");
}

TEST_F(PeVersionPeerTest, ImagesWithoutOrWithBrokenResources) {
  // The same main.o linked without a .res file.
  ASSERT_TRUE(test::RunShell("cd " + dir_.path() +
                             " && lld-link-14 -nodefaultlib -entry:entry -subsystem:console main.o -out:bare.exe 2>&1"));
  void* dictionary = Dictionary_Create();
  EXPECT_FALSE(PEFile_GetInfoDictionary((dir_ / "bare.exe").c_str(), dictionary));
  EXPECT_FALSE(Executable_GetFileVersion((dir_ / "bare.exe").c_str()).has_value());
  // Every length of the resource cut to a huge or zero value: no crash, no
  // read outside the section.
  const std::string path = Link("cut", "1 VERSIONINFO\nFILEVERSION 1,2,3,4\nBEGIN\n BLOCK \"StringFileInfo\"\n BEGIN\n"
                                       "  BLOCK \"040904b0\"\n  BEGIN\n   VALUE \"A\", \"b\"\n  END\n END\nEND\n");
  const std::string bytes = test::ReadFile(path);
  // The block's key in UTF-16LE: 14 characters, 28 bytes. The length is given because the literal
  // would otherwise end at its first zero byte.
  const std::string key("S\0t\0r\0i\0n\0g\0F\0i\0l\0e\0I\0n\0f\0o\0", 28);
  const size_t at = bytes.find(key);
  ASSERT_NE(at, std::string::npos);
  // Three 16-bit words (length, value length, type) precede the key, hence the start at 6 bytes
  // before it. The walk overwrites 43 positions one at a time, reaching past the nested headers of
  // the string table (at + 30) and its string (at + 54).
  for (size_t field = at - 6; field < at + 80; field += 2) {
    for (const char* value : {"\xff\xff", "\0\0"}) {
      std::string changed = bytes;
      // The explicit count of 2 matters: read as a C string, the zero value would be empty and the
      // replace would shorten the file.
      changed.replace(field, 2, value, 2);
      ASSERT_TRUE(test::WriteFile(dir_ / "changed.exe", changed));
      // The result is left unchecked because some changes may still leave a readable resource; the
      // call only has to return.
      PEFile_GetInfoDictionary((dir_ / "changed.exe").c_str(), dictionary);
    }
  }
  Dictionary_Release(&dictionary);
}

TEST(MachOInfoPlistPeerTest, EmbeddedPropertyListIsNormalised) {
  test::TempDir dir;
  // The two version strings differ, so a mix-up of their keys would be noticed below.
  const std::string plist =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      "<key>CFBundleVersion</key><string>8.0.43.7</string>"
      "<key>CFBundleShortVersionString</key><string>8.0.43</string>"
      "<key>CFBundleExecutable</key><string>tarnex</string>"
      "<key>NSHumanReadableCopyright</key><string>Copyright 2026</string></dict></plist>\n";
  ASSERT_TRUE(test::WriteFile(dir / "Info.plist", plist));
  const std::string image = dir / "image";
  const std::string bare = dir / "bare";
  const std::string maker = "python3 " TARNEX_SOURCE_DIR "/tests/core/trust/make-macho.py ";
  ASSERT_TRUE(test::RunShell(maker + image + " - - - --unsigned --info-plist " + (dir / "Info.plist") + " 2>&1"));
  ASSERT_TRUE(test::RunShell(maker + bare + " - - - --unsigned 2>&1"));
  // An optional outside check that the section holds the list byte for byte; without the tool the
  // rest still runs.
  if (test::HasTool("llvm-objdump-14")) {
    EXPECT_NE(test::RunShell("llvm-objdump-14 --macho --info-plist " + image).value_or("").find(plist),
              std::string::npos);
  }
  EXPECT_EQ(Executable_GetFileVersion(image.c_str()), "8.0.43.7");
  EXPECT_EQ(Executable_GetProductVersion(image.c_str()), "8.0.43");
  // The list has no CFBundleName, so the name comes from CFBundleExecutable.
  EXPECT_EQ(Executable_GetProductName(image.c_str()), "tarnex");
  std::ostringstream copyright;
  // Upper case here and lower case in the PE test: both spellings must be accepted.
  EXPECT_TRUE(Executable_ExpandKey("COPYRIGHT", image.c_str(), copyright));
  EXPECT_EQ(copyright.str(), "Copyright 2026");
  void* dictionary = Dictionary_Create();
  EXPECT_TRUE(MachOFile_GetInfoDictionary(image.c_str(), dictionary));
  EXPECT_TRUE(Dictionary_ContainsKey(dictionary, "CFBundleExecutable"));  // the list as it is
  // No section: nothing.
  EXPECT_FALSE(MachOFile_GetInfoDictionary(bare.c_str(), dictionary));
  EXPECT_FALSE(Executable_GetFileVersion(bare.c_str()).has_value());
  Dictionary_Release(&dictionary);
}

}  // namespace
