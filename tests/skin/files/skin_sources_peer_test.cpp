// One skin fixture from every source: a directory, an Info-ZIP archive
// (stored and deflated entries, mixed case, a link), a skin store written by
// scripts/make-skinstore.py, an ELF ".skinstore" section (objcopy) and a PE
// file with the store after its image (clang and lld-link). Every entry reads
// the same; raw entries are checked by gzip and python.
#include <gtest/gtest.h>
#include "tests/support/source_dir.h"
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "skin/files/skin-file.h"
#include "skin/files/skin-store.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Spelled as the files in tests/skin/data are, because the directory source and Fixture both look
// the names up in the file system.
const char* const kEntries[] = {"app.json", "main.json", "index.html", "style.css", "app.js",
                                "logo.png", "locale/en.json", "locale/de.json", "pages/About.HTML"};

// The expected bytes come from the source tree and not from the copy the sources are built from.
std::string Fixture(const std::string& name) { return test::ReadFile(TARNEX_SOURCE_DIR "/tests/skin/data/" + name); }

// The whole entry through reads of `piece` bytes; "<refused>" when it does
// not open. `sizes` (may be null) receives the count of every read.
std::string ReadEntry(const char* name, bool raw = false, int piece = 4096, std::vector<int>* sizes = nullptr) {
  SkinFile* file = SkinFile_Create();
  // Raw has to be asked for before the open, which decides how the entry is read.
  SkinFile_SetReadRaw(file, raw);
  std::string bytes = "<refused>";
  if (SkinFile_Open(file, name)) {
    bytes.clear();
    std::string buffer(static_cast<size_t>(piece), '\0');
    int count = 0;
    // The failing read can still carry bytes, so count is appended before the break: an entry of
    // 5000 bytes would come as 4096 and then 904. The bound ends the loop should a source never
    // report its end.
    for (int reads = 0; reads < 100000; ++reads) {
      const bool more = SkinFile_Read(file, buffer.data(), piece, &count);
      if (sizes != nullptr) sizes->push_back(count);
      bytes.append(buffer, 0, static_cast<size_t>(count));
      if (!more) break;
    }
    // Holds for raw reads too, where the file size is that of the gzip member.
    EXPECT_EQ(static_cast<int64_t>(bytes.size()), SkinFile_GetFilesize(file)) << name;
  }
  SkinFile_Delete(&file);
  return bytes;
}

// The sources are built once for the suite and shared, so tests may add files to the directory but
// must leave the sources as they are. Tests check made_ first, while pe_made_ only decides whether
// one more source joins the comparison.
class SkinSourcesPeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    const std::string skin = *dir_ / "skin";
    fs::copy(TARNEX_SOURCE_DIR "/tests/skin/data", skin, fs::copy_options::recursive);
    // In place before zip runs: -y then stores the link itself and not the content of its target.
    fs::create_symlink("style.css", skin + "/link.css");
    const std::string d = dir_->path();
    // The steps are joined with &&, so 'ok' is printed only if each one worked. -n .png keeps
    // images undeflated, which the raw test needs for logo.png. The second store differs from the
    // first only in its iteration count, and the ELF source is a copy of /bin/true with the store
    // added as a section.
    made_ = test::RunShell("cd " + skin + " && zip -q -r -y -X -n .png ../skin.zip . && cd .. && " +
                           "/usr/bin/python3 " TARNEX_SOURCE_DIR "/scripts/make-skinstore.py skin.zip skin.store && " +
                           "/usr/bin/python3 " TARNEX_SOURCE_DIR
                           "/scripts/make-skinstore.py skin.zip skin-slow.store --iterations 70000 && "
                           "cp /bin/true skin.elf && objcopy --add-section .skinstore=skin.store "
                           "--set-section-flags .skinstore=noload,readonly skin.elf && echo ok")
                .has_value();
    // These tools are optional: without them pe_made_ stays false and the PE source is left out,
    // so the suite does not fail.
    if (test::HasTool("clang-14") && test::HasTool("lld-link-14")) {
      // The program brings its own entry function and links no default libraries, so none have to
      // be installed. The script then writes app.exe as the prefix and the store behind it.
      pe_made_ = test::WriteFile(d + "main.c", "int entry(void) { return 42; }\n") &&
                 test::RunShell("cd " + d + " && clang-14 --target=x86_64-pc-windows-msvc -c main.c -o main.obj && " +
                                "lld-link-14 -nodefaultlib -entry:entry -subsystem:console main.obj -out:app.exe && " +
                                "/usr/bin/python3 " TARNEX_SOURCE_DIR
                                "/scripts/make-skinstore.py skin.zip skin.exe --prefix app.exe && echo ok")
                     .has_value();
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // A test that stops at an ASSERT leaves its source attached, and the next attach would be
  // refused.
  ~SkinSourcesPeerTest() override { SkinFile_Remove(); }

  static std::string Path(const std::string& name) { return *dir_ / name; }

  static inline test::TempDir* dir_ = nullptr;
  static inline bool made_ = false;
  static inline bool pe_made_ = false;
};

// Whether the entry's status (without an open) is what its open finds.
bool StatusMatchesOpen(const char* name) {
  SkinFileStatus status;
  SkinFile* file = SkinFile_Create();
  bool same = SkinFile_Stat(name, &status) && SkinFile_Open(file, name);
  if (same) {
    int64_t size = SkinFile_GetFilesize(file);
    // size already holds the file size, so a source for which this call sets nothing is compared
    // by that.
    SkinFile_GetUncompressedSize(file, &size);
    // Starts at 0 because crc is compared even for an entry without a checksum.
    uint32_t crc = 0;
    const bool has_crc = SkinFile_GetCrc(file, &crc);
    same = status.size == size && status.modified == SkinFile_GetModifiedDate(file) &&
           status.has_crc == has_crc && status.crc == crc && status.deflated == SkinFile_IsDeflated(file);
  }
  SkinFile_Delete(&file);
  return same;
}

TEST_F(SkinSourcesPeerTest, EverySourceGivesTheSameEntries) {
  ASSERT_TRUE(made_);
  // The first is the directory. The others carry the zip, either bare or inside a store.
  std::vector<std::string> sources = {"skin", "skin.zip", "skin.store", "skin-slow.store", "skin.elf"};
  if (pe_made_) sources.push_back("skin.exe");
  for (const std::string& source : sources) {
    ASSERT_TRUE(SkinFile_Attach(Path(source).c_str())) << source;
    for (const char* name : kEntries) {
      // Compared inside EXPECT_TRUE, so a mismatch prints the source and the name and not the
      // bytes of an image.
      EXPECT_TRUE(ReadEntry(name) == Fixture(name)) << source << " " << name;
      EXPECT_TRUE(StatusMatchesOpen(name)) << source << " " << name;
    }
    // A status follows no link: the open decides.
    SkinFileStatus status;
    EXPECT_FALSE(SkinFile_Stat("link.css", &status)) << source;
    // A link in a directory is followed below the root; a zip's link entry
    // holds only its target's name and does not open.
    const std::string link = ReadEntry("link.css");
    EXPECT_TRUE(source == "skin" ? link == Fixture("style.css") : link == "<refused>") << source;
    EXPECT_EQ(ReadEntry("empty.txt"), "") << source;
    // Needed on each turn, as a second attach is refused while one is in place.
    SkinFile_Remove();
  }
}

TEST_F(SkinSourcesPeerTest, ZipNamesAreFoundWithoutRegardToCase) {
  ASSERT_TRUE(made_);
  ASSERT_TRUE(SkinFile_Attach(Path("skin.store").c_str()));
  EXPECT_EQ(ReadEntry("APP.JSON"), Fixture("app.json"));
  EXPECT_EQ(ReadEntry("pages/about.html"), Fixture("pages/About.HTML"));
  // Comes down to pages/About.HTML: a backslash counts as a separator, the '.' and the doubled
  // slash drop out, and case is ignored.
  EXPECT_EQ(ReadEntry(".\\pages//ABOUT.html"), Fixture("pages/About.HTML"));
  EXPECT_EQ(ReadEntry("pages"), "<refused>");  // a directory entry
  EXPECT_TRUE(SkinFile_ContentExists("Locale/EN.json"));
}

TEST_F(SkinSourcesPeerTest, HostileNamesAreRefusedInBothSources) {
  ASSERT_TRUE(made_);
  for (const char* source : {"skin", "skin.zip"}) {
    ASSERT_TRUE(SkinFile_Attach(Path(source).c_str()));
    // skin.zip lies beside the skin directory, so '../skin.zip' names a real file there. A leading
    // slash is refused and not stripped: '/app.json' fails although app.json is an entry.
    for (const char* name : {"../skin.zip", "../x", "pages/../../skin.zip", "..\\x", "/app.json", "\\app.json",
                             "pages/..", ""}) {
      EXPECT_EQ(ReadEntry(name), "<refused>") << source << " " << name;
      EXPECT_FALSE(SkinFile_ContentExists(name)) << source << " " << name;
      SkinFileStatus status;
      EXPECT_FALSE(SkinFile_Stat(name, &status)) << source << " " << name;
    }
    SkinFile_Remove();
  }
}

TEST_F(SkinSourcesPeerTest, RawEntriesAreGzipMembersThatInflateToTheEntry) {
  ASSERT_TRUE(made_);
  ASSERT_TRUE(SkinFile_Attach(Path("skin.zip").c_str()));
  const std::string raw = ReadEntry("style.css", true);
  // A zip entry holds bare deflate data, so the reader has to put the gzip header before it and
  // the trailer after it. The first two bytes mark gzip and the third names deflate as the method.
  ASSERT_EQ(raw.substr(0, 3), std::string("\x1f\x8b\x08", 3));
  ASSERT_TRUE(test::WriteFile(Path("style.css.gz"), raw));
  // gzip -t also checks the checksum and the length in the trailer, which the comparison of the
  // header does not cover.
  EXPECT_TRUE(test::RunShell("gzip -t " + Path("style.css.gz") + " && echo ok").has_value());
  EXPECT_TRUE(test::RunShell("/usr/bin/python3 -c \"import gzip,sys; sys.stdout.buffer.write(gzip.decompress(open('" +
                           Path("style.css.gz") + "','rb').read()))\"") == Fixture("style.css"));

  SkinFile* file = SkinFile_Create();
  SkinFile_SetReadRaw(file, true);
  ASSERT_TRUE(SkinFile_Open(file, "style.css"));
  int64_t stored = 0;
  ASSERT_TRUE(SkinFile_GetCompressedSize(file, &stored));
  EXPECT_TRUE(SkinFile_IsOpenedRaw(file));
  // For a raw open the file size and the compressed size agree, and both count the header and
  // trailer as well as the data.
  EXPECT_EQ(SkinFile_GetFilesize(file), stored);
  EXPECT_EQ(static_cast<int64_t>(raw.size()), stored);
  SkinFile_Delete(&file);

  // The header in pieces of a small buffer.
  std::vector<int> sizes;
  EXPECT_TRUE(ReadEntry("style.css", true, 4, &sizes) == raw);
  ASSERT_GE(sizes.size(), 3u);
  // The gzip header has 10 bytes, so reads of 4 give 4, 4 and 2: a read stops where the header
  // ends and does not run on into the data. A short count is therefore not yet the end, only a
  // false result is.
  EXPECT_EQ(std::vector<int>(sizes.begin(), sizes.begin() + 3), (std::vector<int>{4, 4, 2}));

  // A stored entry is read plainly even when raw is asked for.
  file = SkinFile_Create();
  SkinFile_SetReadRaw(file, true);
  ASSERT_TRUE(SkinFile_Open(file, "logo.png"));
  EXPECT_FALSE(SkinFile_IsOpenedRaw(file));
  EXPECT_FALSE(SkinFile_IsDeflated(file));
  EXPECT_FALSE(SkinFile_Seek(file, 100, 1));  // only from the start in a zip
  EXPECT_TRUE(SkinFile_Seek(file, 100, 0));
  std::string rest(1000, '\0');
  int count = 0;
  SkinFile_Read(file, rest.data(), 1000, &count);
  // Everything after offset 100 must come in the one read of 1000, so this holds only while
  // logo.png has at most 1100 bytes.
  EXPECT_TRUE(rest.substr(0, static_cast<size_t>(count)) == Fixture("logo.png").substr(100));
  SkinFile_Delete(&file);
}

TEST_F(SkinSourcesPeerTest, EncryptedZipEntriesDoNotOpen) {
  ASSERT_TRUE(made_);
  ASSERT_TRUE(test::RunShell("cd " + Path("skin") + " && zip -q -P secret ../locked.zip style.css && echo ok"));
  ASSERT_TRUE(SkinFile_Attach(Path("locked.zip").c_str()));
  // Raw is tried as well because it passes on the stored bytes without inflating them, and here
  // those are ciphertext.
  EXPECT_EQ(ReadEntry("style.css", true), "<refused>");
  EXPECT_EQ(ReadEntry("style.css"), "<refused>");
  SkinFileStatus status;
  EXPECT_FALSE(SkinFile_Stat("style.css", &status));
}

// Containers written with python's struct: each breaks one bound.
TEST_F(SkinSourcesPeerTest, StoresThatBreakTheirBoundsAreNoStores) {
  ASSERT_TRUE(made_);
  // The slices follow the layout of a store with big-endian numbers: 6 bytes of magic, the
  // iteration count at 6, the salt length at 10, 16 bytes of salt from 14, the IV length at 30, 12
  // bytes of IV from 34 and the ciphertext length at 46. If a field changes its size, the slices
  // behind it must move too, or a case no longer breaks the bound it is named after. 'magic-only'
  // leaves 7 bytes after the magic, one short of the two lengths that follow.
  const std::string script = R"PY(
import importlib.util, struct, sys
spec = importlib.util.spec_from_file_location("ms", ")PY" TARNEX_SOURCE_DIR R"PY(/scripts/make-skinstore.py")
ms = importlib.util.module_from_spec(spec); spec.loader.exec_module(ms)
good = ms.make_store(b"PK\x05\x06" + bytes(18), 64)
cases = {
  "good": good,
  "cut-tag": good[:-1],
  "magic-only": b"xxQVRSS1" + bytes(7),
  "few-iterations": b"QVRSS1" + struct.pack(">I", 31) + good[10:],
  "huge-iterations": b"QVRSS1" + struct.pack(">I", (1 << 22) + 32) + good[10:],
  "salt-past-end": b"QVRSS1" + struct.pack(">II", 64, 0xffffffff) + good[14:],
  "iv-zero": good[:30] + struct.pack(">I", 0) + good[34:],
  "iv-13": good[:30] + struct.pack(">I", 13) + good[34:],
  "cipher-past-end": good[:34 + 12] + struct.pack(">I", 0x7fffffff) + good[34 + 16:],
  "bad-tag": good[:-1] + bytes([good[-1] ^ 1]),
}
for name, data in cases.items():
  open(sys.argv[1] + "/bounds-" + name, "wb").write(data)
print("ok")
)PY";
  ASSERT_TRUE(test::WriteFile(Path("bounds.py"), script));
  ASSERT_TRUE(test::RunShell("/usr/bin/python3 " + Path("bounds.py") + " " + dir_->path()));
  // The untouched store wraps an empty zip, a 22-byte end record, with 64 iterations. That it is
  // accepted shows that the others fail through their one change and not through the script.
  EXPECT_FALSE(skin::SkinStore::Get(Path("bounds-good").c_str()).empty());
  for (const char* name : {"cut-tag", "magic-only", "few-iterations", "huge-iterations", "salt-past-end", "iv-zero",
                           "iv-13", "cipher-past-end", "bad-tag"}) {
    EXPECT_TRUE(skin::SkinStore::Get(Path(std::string("bounds-") + name).c_str()).empty()) << name;
  }
  // An ELF without the section holds no store, even with one appended.
  ASSERT_TRUE(test::RunShell("cat /bin/true " + Path("skin.store") + " > " + Path("plain.elf") + " && echo ok"));
  EXPECT_TRUE(skin::SkinStore::Get(Path("plain.elf").c_str()).empty());
  // The same program with the store as a section does give one, so it is the place of the store
  // that decides.
  EXPECT_FALSE(skin::SkinStore::Get(Path("skin.elf").c_str()).empty());
}

}  // namespace
