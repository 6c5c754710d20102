/*
 * Checks how JSON metafiles become a file list and a piece list, and which documents are refused.
 * The tests build a document as text, often through Document(), load it with a ScopedMetaFile and
 * read the tables back, while a few work on a FileList or PieceList directly. Files form one
 * stream: each starts where the previous file and its padding end, and pieces cut that stream at a
 * fixed size, so the digest count must fit the stream's length. Settings such as the size limit,
 * the expected digest and keeping the received bytes are made before the load they govern.
 */
#include "base/metafile/metafile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <string>
#include <vector>

#include "core/web/webget-errors.h"
#include "tests/base/support/metafile_loader.h"
#include "tests/support/death_cases.h"
#include "tests/support/numeric_locale.h"

namespace {

// The JSON quotes are part of the constant, so it can go into a digests array as it stands.
constexpr const char* kZero20 = "\"AAAAAAAAAAAAAAAAAAAAAAAAAAA=\"";

// A document with `files` (JSON objects), optional extra top-level members
// and `digests` 20-byte zero digests under a piece size.
std::string Document(const std::string& files, int digests, int piece_size = 16, const std::string& extra = "") {
  std::string list;
  for (int i = 0; i < digests; ++i) list += (i ? "," : "") + std::string(kZero20);
  // `extra` lands directly before "pieces", so a non-empty one must end with its own comma or the
  // document is no longer JSON.
  return "{\"id\":\"v1\",\"files\":[" + files + "]," + extra + "\"pieces\":{\"size\":" + std::to_string(piece_size) +
         ",\"digests\":[" + list + "]}}";
}

TEST(MetaFileTest, DocumentWithoutPiecesKeepsTheDefaults) {
  test::ScopedMetaFile meta;
  ASSERT_EQ(meta.LoadText("{\"id\":\"x\"}"), 0);
  const base::PieceList* pieces = MetaFile_GetPieceList(meta.get());
  // 4 MiB, the size used when a document names none.
  EXPECT_EQ(pieces->GetPieceSize(), 4194304);
  EXPECT_EQ(pieces->GetAlgorithmName(), "SHA1");
  EXPECT_TRUE(pieces->GetHashPadding());
  EXPECT_EQ(pieces->GetCount(), 0);
  // Both start at 0 so that the -1 below can only come from the call: with no pieces there is no
  // range, and -1 marks that even for offset 0.
  int32_t first = 0, last = 0;
  pieces->GetIndexRangeByOffset(0, 0, true, &first, &last);
  EXPECT_EQ(first, -1);
  EXPECT_EQ(last, -1);
}

TEST(MetaFileTest, TopLevelKeysIgnoreCase) {
  test::ScopedMetaFile meta;
  // The keys inside a file entry and inside "Pieces" ignore case too, and a size may be a quoted
  // number. Five bytes at piece size 8 make one piece, hence one digest.
  ASSERT_EQ(meta.LoadText("{\"ID\":\"abc\",\"Files\":[{\"NAME\":\"a\",\"Size\":\"5\"}],"
                          "\"Pieces\":{\"Size\":8,\"Digests\":[" + std::string(kZero20) + "]}}"),
            0);
  EXPECT_STREQ(MetaFile_GetId(meta.get()), "abc");
  const base::FileList* files = MetaFile_GetFileList(meta.get());
  ASSERT_EQ(files->members.size(), 1u);
  EXPECT_EQ(files->members[0].size, 5);
  EXPECT_EQ(MetaFile_GetPieceList(meta.get())->GetPieceSize(), 8);
}

TEST(MetaFileTest, HashPaddingIsTrueOnlyForTheWordTrue) {
  // Each value is raw JSON, so the rows tell the string "TRUE" from the bare word true. Padding is
  // on by default, so a false result shows that the value was read and turned it off.
  const struct {
    const char* value;
    bool expected;
  } rows[] = {{"\"TRUE\"", true}, {"true", true}, {"\"yes\"", false}, {"1", false}, {"false", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    test::ScopedMetaFile meta;
    ASSERT_EQ(meta.LoadText(std::string("{\"pieces\":{\"hashPadding\":") + row.value + "}}"), 0);
    EXPECT_EQ(MetaFile_GetPieceList(meta.get())->GetHashPadding(), row.expected);
  }
}

// Installed files keep the fraction of their time under a desktop locale
// whose decimal point is a comma.
TEST(MetaFileTest, FileTimesKeepTheirFractionUnderACommaLocale) {
  // The locale has to be in force before the load, since the time is a string that is turned into
  // a number there. A conversion that followed the locale would stop at the point and yield
  // 1797497892.
  test::ScopedCommaLocale comma;
  test::ScopedMetaFile meta;
  ASSERT_EQ(meta.LoadText(Document("{\"name\":\"a\",\"size\":1,\"mtime\":\"1797497892.792155594\"}", 1)), 0);
  // Compared exactly: the parsed value must be the same double the compiler makes from the
  // literal, not merely one close to it.
  EXPECT_EQ(MetaFile_GetFileList(meta.get())->members.at(0).mtime, 1797497892.792155594);
}

// The name index over a list long enough to grow it many times: every name
// is found at its first member, names never entered are not, and a reset
// list finds nothing.
TEST(MetaFileTest, NameIndexFindsTheFirstOfEveryName) {
  base::FileList files;
  constexpr size_t kNames = 5000;
  // 5500 members over 5000 names: the last 500 repeat the first 500. Member 5003, for example,
  // gets first = 3 and so the name "d3/f3" again.
  for (size_t i = 0; i < kNames + kNames / 10; ++i) {
    base::FileListMember member;
    const size_t first = i % kNames;  // the later ones repeat a name
    member.name = "d" + std::to_string(first % 7) + "/f" + std::to_string(first);
    files.members.push_back(member);
    // IndexName takes a position in `members`, so the member must be in the list before it is
    // indexed.
    files.IndexName(i);
  }
  // A repeated name must lead to its earliest member: the name of member 5003 gives &members[3].
  // The look-ups wait until the list is full because push_back may move the members and leave
  // older pointers dangling.
  for (size_t i = 0; i < files.members.size(); ++i)
    ASSERT_EQ(files.FindByName(files.members[i].name), &files.members[i % kNames]) << files.members[i].name;
  EXPECT_EQ(files.FindByName("d0/f" + std::to_string(kNames)), nullptr);
  // The start of many names but not itself a name, so the exact look-up must not accept it.
  EXPECT_EQ(files.FindByName("d0/f"), nullptr);
  EXPECT_NE(files.FindByNamePrefix("d6/"), nullptr);
  // Folders come from first % 7, so they run from d0 to d6.
  EXPECT_EQ(files.FindByNamePrefix("d7/"), nullptr);
  // 4999 % 7 is 1, so the first prefix is a complete name. The other two fit many members, and
  // which one is returned is left open: only its beginning is checked.
  for (const char* prefix : {"d1/f4999", "d0/f", "d"}) {
    const base::FileListMember* found = files.FindByNamePrefix(prefix);
    ASSERT_NE(found, nullptr) << prefix;
    EXPECT_EQ(found->name.rfind(prefix, 0), 0u) << prefix;
  }
  // One character longer than the existing name "d1/f4999": a name shorter than the prefix is no
  // match.
  EXPECT_EQ(files.FindByNamePrefix("d1/f49990"), nullptr);
  EXPECT_EQ(files.FindByNamePrefix("e"), nullptr);
  // A name entered after a prefix look-up is found by the next one.
  base::FileListMember late;
  late.name = "d7/late";
  files.members.push_back(late);
  files.IndexName(files.members.size() - 1);
  EXPECT_EQ(files.FindByNamePrefix("d7/"), &files.members.back());
  files.Reset();
  // Reset has to empty the exact index and the prefix look-up along with the members, or they
  // would point at members that are gone.
  EXPECT_EQ(files.FindByName("d0/f0"), nullptr);
  EXPECT_EQ(files.FindByNamePrefix("d"), nullptr);
}

TEST(MetaFileTest, FileFieldsAndLayout) {
  test::ScopedMetaFile meta;
  // Two files of one name both take stream space; the first is found.
  ASSERT_EQ(meta.LoadText(Document("{\"name\":\"d/a\",\"size\":10,\"pad\":6,\"mtime\":\"12.5x\",\"attr\":\"261z\"},"
                                   "{\"name\":\"d/a\",\"size\":3,\"link\":\"\"},{\"name\":\"b\"}",
                                   2)),
            0);
  const base::FileList* files = MetaFile_GetFileList(meta.get());
  ASSERT_EQ(files->members.size(), 3u);
  const base::FileListMember& a = files->members[0];
  EXPECT_EQ(a.pad, 6);
  // The number is read up to the first character that does not belong to it, so the trailing x is
  // ignored.
  EXPECT_DOUBLE_EQ(a.mtime, 12.5);
  // "261z" reads as 261, of which the low eight bits are kept: 261 - 256 = 5. The flag tells a
  // given attribute from an absent one, which stays 0 as in the last member.
  EXPECT_EQ(a.attr, (261 & 0xff) | base::kFileAttrPresent);
  // 10 bytes and 6 of padding put the second file at 16; its 3 bytes put the third at 19. The
  // stream of 19 bytes needs two pieces of 16, hence the two digests.
  EXPECT_EQ(files->members[1].offset, 16);
  EXPECT_EQ(files->members[2].offset, 19);
  EXPECT_EQ(files->total_length, 13);
  EXPECT_EQ(files->total_padding, 6);
  EXPECT_EQ(files->FindByName("d/a"), &files->members[0]);
  EXPECT_EQ(files->FindByName("D/A"), nullptr);  // names are case-sensitive
  // Offset 15 is in the padding (10 to 15), which still belongs to the file before it.
  EXPECT_EQ(files->FindByOffset(15), &files->members[0]);
  EXPECT_EQ(files->FindByOffset(16), &files->members[1]);
  // The stream ends at 19. The empty file starts there but covers no byte, so it is not found.
  EXPECT_EQ(files->FindByOffset(19), nullptr);
  EXPECT_NE(files->FindByNamePrefix("d/"), nullptr);
  EXPECT_EQ(files->members[2].attr, 0);
}

TEST(MetaFileTest, PaddingRegionsJoinTheFileTheyFollow) {
  test::ScopedMetaFile meta;
  // a: 0..9, regions at 10 (4) and 14 (2) adjacent: pad 6; empty file: pad
  // 0 whatever it says; c: 16..19, region 20 (12) -> stream of 32.
  ASSERT_EQ(meta.LoadText(Document("{\"name\":\"a\",\"size\":10},{\"name\":\"e\",\"pad\":7},"
                                   "{\"name\":\"c\",\"size\":4}",
                                   2, 16, "\"pad\":[{\"offset\":20,\"size\":12},{\"offset\":14,\"size\":2},"
                                          "{\"offset\":10,\"size\":4}],")),
            0);
  const base::FileList* files = MetaFile_GetFileList(meta.get());
  EXPECT_TRUE(MetaFile_IsPadded(meta.get()));
  // 4 + 2, although the document lists the regions from last to first: their order there does not
  // matter.
  EXPECT_EQ(files->members[0].pad, 6);
  EXPECT_EQ(files->members[1].pad, 0);
  EXPECT_EQ(files->members[2].offset, 16);
  EXPECT_EQ(files->members[2].pad, 12);
  // Piece 0 holds regions 10 and 14 (6 bytes); region 20 lies in piece 1
  // from its fifth byte; a region at a piece's first byte would not count.
  EXPECT_EQ(MetFile_GetUnpaddedPieceLength(meta.get(), 0), 10);
  // Piece 1 covers 16 to 31 and the region takes 20 to 31, so 16 - 12 = 4 bytes remain.
  EXPECT_EQ(MetFile_GetUnpaddedPieceLength(meta.get(), 1), 4);
}

TEST(MetaFileTest, RegionAtAPiecesFirstByteIsNotSubtracted) {
  test::ScopedMetaFile meta;
  // a: 0..15 with the region 16 (4) as its pad; b: 20..22, region 23 (9).
  ASSERT_EQ(meta.LoadText(Document("{\"name\":\"a\",\"size\":16},{\"name\":\"b\",\"size\":3}", 2, 16,
                                   "\"pad\":[{\"offset\":16,\"size\":4},{\"offset\":23,\"size\":9}],")),
            0);
  EXPECT_EQ(MetaFile_GetFileList(meta.get())->members[0].pad, 4);
  EXPECT_EQ(MetaFile_GetFileList(meta.get())->members[1].offset, 20);
  // Piece 0 ends at 15, just before the first region, so nothing is taken off.
  EXPECT_EQ(MetFile_GetUnpaddedPieceLength(meta.get(), 0), 16);
  // Piece 1 covers 16 to 31 and contains both regions, but only the 9 bytes from 23 on are taken
  // off: the result is 7, not 3.
  EXPECT_EQ(MetFile_GetUnpaddedPieceLength(meta.get(), 1), 16 - 9);
}

TEST(MetaFileTest, LongIdIsCut) {
  test::ScopedMetaFile meta;
  const std::string id(200, 'x');
  // An id that is too long does not fail the load; its first 133 characters are kept.
  ASSERT_EQ(meta.LoadText("{\"id\":\"" + id + "\"}"), 0);
  EXPECT_EQ(std::string(MetaFile_GetId(meta.get())), id.substr(0, 133));
}

// Documents that must be refused, each with the load's code and sub-code.
TEST(MetaFileTest, RefusedDocuments) {
  // Ten bytes fit one piece of 16 and need one digest. Two such files make 20 bytes and need two,
  // which is what the rows with too few and too many digests play on.
  const std::string one = "{\"name\":\"a\",\"size\":10}";
  // In the offsets row each size still fits a signed 64-bit integer, being 7 below its maximum,
  // and only their sum overflows. In the size row the single number is already too large.
  const struct {
    const char* why;
    std::string text;
    int code;
    int sub_code;
  } rows[] = {
      {"second digest of another length", "{\"pieces\":{\"digests\":[" + std::string(kZero20) + ",\"AAAA\"]}}", 987, 11},
      {"empty digest", "{\"pieces\":{\"digests\":[\"\"]}}", 987, 11},
      {"file without name", Document("{\"size\":10}", 1), 976, 0},
      {"no region after a file", Document(one, 1, 16, "\"pad\":[{\"offset\":0,\"size\":4}],"), 976, 0},
      {"absolute name", Document("{\"name\":\"/etc/x\",\"size\":10}", 1), 976, 0},
      {"parent name", Document("{\"name\":\"a/../../x\",\"size\":10}", 1), 976, 0},
      {"backslash parent", Document("{\"name\":\"a\\\\..\\\\..\\\\x\",\"size\":10}", 1), 976, 0},
      {"dot name", Document("{\"name\":\"./a\",\"size\":10}", 1), 976, 0},
      {"empty component", Document("{\"name\":\"a//b\",\"size\":10}", 1), 976, 0},
      {"trailing separator", Document("{\"name\":\"a/\",\"size\":10}", 1), 976, 0},
      {"NUL in name", Document("{\"name\":\"a\\u0000b\",\"size\":10}", 1), 976, 0},
      {"absolute link", Document("{\"name\":\"l\",\"link\":\"/etc\",\"attr\":8}," + one, 1), 976, 0},
      {"link leaving the tree", Document("{\"name\":\"d/l\",\"link\":\"../../x\",\"attr\":8}," + one, 1), 976, 0},
      {"too few digests", Document(one + "," + one, 1), 976, 0},
      {"too many digests", Document(one, 2), 976, 0},
      {"digests for an empty stream", Document("", 1), 976, 0},
      {"piece size 0", Document(one, 1, 0), 976, 0},
      {"piece size above 2^30", Document(one, 1, (1 << 30) + 1), 976, 0},
      {"unknown algorithm", "{\"files\":[" + one + "],\"pieces\":{\"size\":16,\"algorithm\":\"ROT13\",\"digests\":[" +
                                std::string(kZero20) + "]}}", 976, 0},
      {"digest length of another algorithm", "{\"files\":[" + one +
                                "],\"pieces\":{\"size\":16,\"algorithm\":\"SHA256\",\"digests\":[" +
                                std::string(kZero20) + "]}}", 976, 0},
      {"size overflows", Document("{\"name\":\"a\",\"size\":\"99999999999999999999\"}", 1), 976, 0},
      {"offsets overflow", Document("{\"name\":\"a\",\"size\":\"9223372036854775800\"},"
                                    "{\"name\":\"b\",\"size\":\"9223372036854775800\"}", 1), 976, 0},
      {"not JSON", "{\"files\":[", 987, -1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    test::ScopedMetaFile meta;
    int sub_code = 0;
    EXPECT_EQ(meta.LoadText(row.text, &sub_code), row.code);
    // A sub-code of -1 in a row means that only the main code is compared.
    if (row.sub_code >= 0) {
      EXPECT_EQ(sub_code, row.sub_code);
    }
  }
}

TEST(MetaFileTest, SafeLinkTargets) {
  // The target is resolved from the folder of the link: "../x" seen from d/l is x, still within
  // the tree.
  EXPECT_TRUE(MetaFile_IsSafeLinkTarget("d/l", "../x"));
  // A trailing separator is accepted in a target, while a file name that ends in one is refused.
  EXPECT_TRUE(MetaFile_IsSafeLinkTarget("d/l", "e/"));
  EXPECT_TRUE(MetaFile_IsSafeLinkTarget("l", "a/../b"));
  // What counts is whether the path climbs above the root on its way: a/.. is back at the root,
  // and the next .. leaves it. The accepted "a/../b" stops at the root.
  EXPECT_FALSE(MetaFile_IsSafeLinkTarget("l", "a/../../b"));
  EXPECT_FALSE(MetaFile_IsSafeLinkTarget("l", ""));
  // Backslashes separate components as well, so this climbs two levels from a folder one level
  // deep.
  EXPECT_FALSE(MetaFile_IsSafeLinkTarget("d/l", "..\\..\\x"));
}

TEST(MetaFileTest, LimitAndExpectedDigest) {
  test::ScopedMetaFile meta;
  const std::string text = "{\"id\":\"x\"}";
  // The text is 10 bytes long, twice the limit.
  MetaFile_SetLimitSize(meta.get(), 5);
  EXPECT_EQ(meta.LoadText(text), kWebGetErrorSizeLimit);
  // Zero lifts the limit, so the next failure is about the digest and not the size.
  MetaFile_SetLimitSize(meta.get(), 0);
  // SHA-1 of the text, in capitals.
  ASSERT_TRUE(MetaFile_SetDigest(meta.get(), "0000000000000000000000000000000000000000"));
  EXPECT_EQ(meta.LoadText(text), kWebGetErrorHashFailure);
}

TEST(MetaFileTest, SaveWritesTheBytesAsReceived) {
  test::ScopedMetaFile meta;
  test::TempDir dir;
  // The uneven spaces and the line break would be lost if the file were written anew from parsed
  // values, so equality proves that the received bytes were kept.
  const std::string text = "{ \"id\" : \"x\",\n\"files\":[] }";
  // Has to come before the load, which is when the bytes are either kept or dropped.
  MetaFile_SetKeepOriginal(meta.get(), true);
  ASSERT_EQ(meta.LoadText(text), 0);
  ASSERT_TRUE(MetaFile_Save(meta.get(), (dir / "saved.json").c_str()));
  // A true result from Save only means that it has started. It finishes while the main thread's
  // queue is pumped, so the outcome is read once the metafile is no longer alive.
  EXPECT_TRUE(meta.main().PumpUntil([&] { return !MetaFile_IsAlive(meta.get()); }));
  EXPECT_TRUE(MetaFile_IsSaveComplete(meta.get()));
  EXPECT_EQ(test::ReadFile(dir / "saved.json"), text);
  // Without the kept bytes there is nothing to save: the values went into
  // the tables only.
  MetaFile_SetKeepOriginal(meta.get(), false);
  ASSERT_EQ(meta.LoadText(text), 0);
  // Save starts here too; the missing bytes show up only in the last error, after pumping.
  ASSERT_TRUE(MetaFile_Save(meta.get(), (dir / "other.json").c_str()));
  EXPECT_TRUE(meta.main().PumpUntil([&] { return !MetaFile_IsAlive(meta.get()); }));
  int code = 0;
  int sub_code = 0;
  MetaFile_GetLastError(meta.get(), &code, &sub_code);
  EXPECT_EQ(code, kWebGetErrorUnderflow);
  EXPECT_FALSE(std::filesystem::exists(std::string(dir / "other.json")));
}

using MetaFileDeathTest = ::testing::Test;

// Each case builds its objects inside its own lambda. The expected messages are regular
// expressions, hence the escaped parentheses.
TEST(MetaFileDeathTest, IndexChecks) {
  test::ExpectDeaths({
      {[] {
         test::ScopedMetaFile meta;
         // Loads without any piece, so even index 0 is out of range.
         meta.LoadText("{}");
         MetFile_GetUnpaddedPieceLength(meta.get(), 0);
       },
       "Index out of range \\(0\\)"},
      {[] {
         base::PieceList pieces;
         pieces.GetDigestStringByIndex(0);
       },
       "index out of bounds"},
  });
}

}  // namespace
