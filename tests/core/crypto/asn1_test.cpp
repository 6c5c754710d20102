/*
 * Checks the ASN.1 decoder, the typed readers and the encoders on byte strings short enough to
 * follow by hand. Hex text becomes bytes, Tree decodes them under a root node, and At walks down
 * by child index to the node a reader gets. The root is a container and not part of the input, so
 * the first encoded element is At({0}). Outputs are often preset to a value that must not survive,
 * which shows whether a failing call wrote its result.
 */
#include "core/crypto/asn1.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/crypto/bigint.h"
#include "core/runtime/time.h"
#include "tests/support/peer_command.h"

namespace {

using test::FromHex;

// A decoded tree over bytes that the fixture keeps alive.
struct Tree {
  // Members are initialised in declaration order, bytes before root, so the input is in its final
  // place when the body decodes it.
  explicit Tree(std::vector<uint8_t> input) : bytes(std::move(input)), root(ASN1_Create()) {
    ok = ASN1_Decode(root, bytes.data(), int32_t(bytes.size()));
  }
  explicit Tree(const std::string& hex) : Tree(FromHex(hex)) {}
  ~Tree() { ASN1_Delete(root); }
  // At({0, 1}) is the second child of the first top-level element, and an empty path is root
  // itself. An index that leads nowhere gives null, and a further step from null stays null.
  ASN1* At(std::initializer_list<int> path) const {
    ASN1* node = root;
    for (int index : path) node = ASN1_GetElement(node, index);
    return node;
  }
  int32_t Count(ASN1* node) const {
    // The -1 survives only if nothing is written. A null node yields 0, as TreeShape checks, so a
    // count of 0 does not prove that the node exists.
    int32_t count = -1;
    ASN1_GetElementCount(node, &count);
    return count;
  }
  std::vector<uint8_t> bytes;
  ASN1* root;
  bool ok = false;
};

TEST(ASN1, MalformedInputFails) {
  std::string nested;
  // Opens one indefinite-length SEQUENCE per round and closes none: 200000 bytes of nesting that
  // must end in false, not in an exhausted stack.
  for (int i = 0; i < 100000; i++) nested += "3080";
  // In 3003020201 the outer SEQUENCE has 3 bytes, while the inner INTEGER asks for 2 content bytes
  // and finds 1. In the accepted 308002010100000500 the pair 0000 closes the SEQUENCE and 0500 is
  // its sibling. A lone byte fails as the whole input but is ignored after a complete element, as
  // in 050000.
  struct Case {
    const char* name;
    std::string hex;
    bool ok;
  } cases[] = {
      {"empty buffer", "", false},
      {"single byte", "30", false},
      {"length octet FF", "04FF00", false},
      {"five length octets", "04850000000001AA", false},
      {"length 2^32-1", "0484FFFFFFFF00", false},
      {"length 2^31", "048480000000", false},
      {"child overruns its parent", "3003020201", false},
      {"element past the buffer", "0405AABB", false},
      {"tag 13", "0D00", false},
      {"tag 14", "0E00", false},
      {"tag 15", "0F00", false},
      {"tag 29", "1D00", false},
      {"high tag number 31", "1F1F00", false},
      {"100000 nested indefinite SEQUENCEs", nested, false},
      {"trailing single byte ignored", "050000", true},
      {"high tag number 30 accepted", "1F1E0100", true},
      {"empty SEQUENCE then sibling", "30000500", true},
      {"indefinite SEQUENCE", "308002010100000500", true},
      {"end-of-contents cut after one byte", "308000", false},
  };
  for (const Case& c : cases) {
    Tree tree(c.hex);
    EXPECT_EQ(tree.ok, c.ok) << c.name;
  }
}

TEST(ASN1, NestingDepthLimit) {
  // Two levels give 3080 3080 0500 0000 0000. Nothing is left open, so a refusal can come from the
  // depth alone.
  auto nested = [](int levels) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < levels; i++) bytes.insert(bytes.end(), {0x30, 0x80});
    bytes.insert(bytes.end(), {0x05, 0x00});
    for (int i = 0; i < levels; i++) bytes.insert(bytes.end(), {0x00, 0x00});
    return bytes;
  };
  // The NULL sits one level below the innermost SEQUENCE, so kASN1MaxDepth - 1 of them put it at
  // depth kASN1MaxDepth, the deepest that passes.
  EXPECT_TRUE(Tree(nested(kASN1MaxDepth - 1)).ok);
  EXPECT_FALSE(Tree(nested(kASN1MaxDepth)).ok);
}

TEST(ASN1, TreeShape) {
  Tree empty_sequence("30000500");
  ASSERT_TRUE(empty_sequence.ok);
  EXPECT_EQ(empty_sequence.Count(empty_sequence.root), 2);
  EXPECT_EQ(ASN1_GetValueSize(empty_sequence.At({0})), 0);
  EXPECT_EQ(empty_sequence.Count(empty_sequence.At({0})), 0);
  EXPECT_EQ(ASN1_GetType(empty_sequence.At({1})), 5);

  Tree indefinite("308002010100000500");
  ASSERT_TRUE(indefinite.ok);
  EXPECT_EQ(indefinite.Count(indefinite.root), 2);
  // 020101 and the closing 0000 make 3 + 2 = 5 bytes, and the header 3080 brings the node to 7.
  // The closing pair counts in the size but is not a child.
  EXPECT_EQ(ASN1_GetValueSize(indefinite.At({0})), 5) << "content plus end-of-contents";
  EXPECT_EQ(ASN1_GetNodeSize(indefinite.At({0})), 7);
  EXPECT_EQ(indefinite.Count(indefinite.At({0})), 1);

  // An OCTET STRING holding DER, and one holding something else.
  Tree strings("3009" "0403020107" "0402FFFF");
  ASSERT_TRUE(strings.ok);
  // An OCTET STRING whose content decodes gets children, so the INTEGER 7 is reachable at {0, 0,
  // 0}. FFFF does not decode; that string stays a leaf and the whole input is still accepted.
  EXPECT_EQ(strings.Count(strings.At({0, 0})), 1);
  int32_t value = 0;
  EXPECT_TRUE(ASN1_ParseInt32(strings.At({0, 0, 0}), &value));
  EXPECT_EQ(value, 7);
  EXPECT_EQ(strings.Count(strings.At({0, 1})), 0);

  EXPECT_EQ(ASN1_GetElement(strings.root, -1), nullptr);
  EXPECT_EQ(ASN1_GetElement(strings.root, 1), nullptr);
  EXPECT_EQ(ASN1_GetElement(nullptr, 0), nullptr);
  // Starts at 5 so that the 0 can only come from the failing call.
  int32_t count = 5;
  EXPECT_FALSE(ASN1_GetElementCount(nullptr, &count));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(ASN1_GetValuePtr(nullptr), nullptr);
  EXPECT_EQ(ASN1_GetNodeSize(nullptr), 0);
  // Reset drops the children but keeps the node, which the destructor of strings still deletes.
  EXPECT_TRUE(ASN1_Reset(strings.root));
  EXPECT_EQ(strings.Count(strings.root), 0);
  EXPECT_FALSE(ASN1_Reset(nullptr));
  EXPECT_FALSE(ASN1_Decode(nullptr, strings.bytes.data(), 2));
  EXPECT_FALSE(ASN1_Decode(strings.root, nullptr, 2));
}

TEST(ASN1, ObjectIdentifierText) {
  // The first number packs two arcs as 40 * first + second: 27 hex is 39, giving 0.39, and 28 hex
  // is 40, giving 1.0. From 80 on the first arc is 2, so 8837 is 8 * 128 + 55 = 1079 and reads
  // 2.999. Bytes carry 7 bits each: the last case is 2^64 - 1, the one before it 2 * 128^9 = 2^64,
  // which no longer fits.
  struct Case {
    const char* value;
    const char* text;
  } cases[] = {
      {"2A864886F70D010101", "1.2.840.113549.1.1.1"},
      {"2A8648CE3D030107", "1.2.840.10045.3.1.7"},
      {"", ""},
      {"00", "0.0"},
      {"27", "0.39"},
      {"28", "1.0"},
      {"4F", "1.39"},
      {"50", "2.0"},
      {"8837", "2.999"},                    // first arc 2, second 999
      {"2A86", ""},                          // truncated
      {"2A8001", ""},                        // 0x80-led sub-identifier
      {"2A82808080808080808000", ""},        // wider than 64 bits
      {"2A81FFFFFFFFFFFFFFFF7F", "1.2.18446744073709551615"},
  };
  for (const Case& c : cases) {
    // The length is half the number of hex digits, in one byte, which holds for values under 128
    // bytes.
    std::string hex = "06" + test::ToHex({uint8_t(std::string(c.value).size() / 2)}) + c.value;
    Tree tree(hex);
    // Malformed identifiers must decode too; it is ASN1_ParseOid that rejects them, with an empty
    // string. A zero-length identifier and a node of another type give the same.
    ASSERT_TRUE(tree.ok) << c.value;
    EXPECT_EQ(ASN1_ParseOid(tree.At({0})), c.text) << c.value;
  }
  Tree integer("020101");
  EXPECT_EQ(ASN1_ParseOid(integer.At({0})), "");
}

TEST(ASN1, UTCTime) {
  // Seconds, or the whole time of day, may be missing and count as 0, while ASN1_ParseTime refuses
  // a time without seconds. Two-digit years split at 50: 49 is 2049, 50 is 1950.
  struct Case {
    const char* text;
    bool ok;
    int year, month, day, hour, minute, second;
  } cases[] = {
      {"991231235959Z", true, 1999, 12, 31, 23, 59, 59},
      {"491231235959Z", true, 2049, 12, 31, 23, 59, 59},
      {"500101000000Z", true, 1950, 1, 1, 0, 0, 0},
      {"2401021504Z", true, 2024, 1, 2, 15, 4, 0},
      {"240102", true, 2024, 1, 2, 0, 0, 0},
      {"24010", false, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = {0x17, uint8_t(strlen(c.text))};
    bytes.insert(bytes.end(), c.text, c.text + strlen(c.text));
    Tree tree(bytes);
    double seconds = -1;
    EXPECT_EQ(ASN1_ParseUTCTime(tree.At({0}), &seconds), c.ok) << c.text;
    const double expected =
        c.ok ? Time_GetEncoded(uint8_t(c.hour), uint8_t(c.minute), c.second, uint8_t(c.month), uint8_t(c.day), c.year)
             : 0;
    EXPECT_EQ(seconds, expected) << c.text;
  }
  // The content is 20240102150400Z, a well-formed GeneralizedTime, which this reader does not
  // take.
  Tree generalized("180F32303234303130323135303430305A");
  double seconds = -1;
  EXPECT_FALSE(ASN1_ParseUTCTime(generalized.At({0}), &seconds));
  EXPECT_EQ(seconds, 0);
}

// Certificate times: both forms, exactly as RFC 5280 writes them.
TEST(ASN1, CertificateTimes) {
  // Builds one time element as hex. Thirteen characters give the length 0D, from 13 >> 4 = 0 and
  // 13 & 15 = 13; one length byte limits the text to 127 characters. The loop uses unsigned char
  // so that c >> 4 stays an index from 0 to 15.
  auto node = [](uint8_t type, const std::string& text) {
    std::string hex = (type == 23 ? "17" : "18") + std::string(1, "0123456789ABCDEF"[text.size() >> 4]) +
                      std::string(1, "0123456789ABCDEF"[text.size() & 15]);
    for (unsigned char c : text) {
      hex += "0123456789ABCDEF"[c >> 4];
      hex += "0123456789ABCDEF"[c & 15];
    }
    return hex;
  };
  const struct {
    // Seconds count from the start of 1970 and go negative before it: 1950 lies 7305 days earlier,
    // and 7305 * 86400 = 631152000. The last second of 2049 as UTCTime and the first of 2050 as
    // GeneralizedTime are neighbours.
    uint8_t type;
    const char* text;
    bool ok;
    double seconds;
  } cases[] = {
      {23, "700101000000Z", true, 0},
      {23, "491231235959Z", true, 2524607999},  // YY below 50 is 20YY
      {23, "500101000000Z", true, -631152000},
      {24, "20500101000000Z", true, 2524608000},
      {24, "99991231235959Z", true, 253402300799},
      {24, "20240229120000Z", true, 1709208000},  // a leap day
      {24, "20230229120000Z", false, 0},
      {23, "7001010000Z", false, 0},     // seconds missing
      {23, "700101000000+0100", false, 0},
      {24, "20240101000000.5Z", false, 0},
      {24, "2024010100000aZ", false, 0},
      {23, "701301000000Z", false, 0},   // month 13
      {23, "700101240000Z", false, 0},
      {24, "700101000000Z", false, 0},   // a UTCTime text as GeneralizedTime
  };
  for (const auto& c : cases) {
    Tree tree(node(c.type, c.text));
    double seconds = -1;
    EXPECT_EQ(ASN1_ParseTime(tree.At({0}), &seconds), c.ok) << c.text;
    EXPECT_EQ(seconds, c.seconds) << c.text;
  }
  Tree integer("020101");
  double seconds = -1;
  EXPECT_FALSE(ASN1_ParseTime(integer.At({0}), &seconds));
  EXPECT_FALSE(ASN1_ParseTime(nullptr, &seconds));
}

TEST(ASN1, IntegersAndStrings) {
  Tree tree("3012" "020200FF" "0205FFFFFFFFFF" "0200" "0C03616263");
  ASSERT_TRUE(tree.ok);
  int32_t value = -1;
  // 00FF is 255. Five content bytes are too many for an int32_t, and that failure replaces the 255
  // with 0. An INTEGER without content is accepted as 0.
  EXPECT_TRUE(ASN1_ParseInt32(tree.At({0, 0}), &value));
  EXPECT_EQ(value, 255);
  EXPECT_FALSE(ASN1_ParseInt32(tree.At({0, 1}), &value));
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(ASN1_ParseInt32(tree.At({0, 2}), &value));
  EXPECT_EQ(value, 0);
  EXPECT_FALSE(ASN1_ParseInt32(tree.At({0, 3}), &value));
  BigInt x;
  EXPECT_TRUE(ASN1_ParseBigInt(tree.At({0, 1}), &x));
  EXPECT_EQ(BigInt_ExportHex(&x), "FFFFFFFFFF");
  EXPECT_FALSE(ASN1_ParseBigInt(tree.At({0, 3}), &x));
  EXPECT_EQ(ASN1_ParseString(tree.At({0, 3})), "abc");
  EXPECT_EQ(ASN1_ParseString(tree.At({0, 0})), "");

  Tree bmp("1E05004100E901");  // "Aé" and an odd trailing byte
  // Two bytes make a character: 0041 is A, and 00E9 becomes the UTF-8 pair C3 A9. The fifth byte
  // has no partner and is dropped.
  EXPECT_EQ(ASN1_ParseString(bmp.At({0})), "A\xc3\xa9");
}

TEST(ASN1, FindReturnsTheFollowingElement) {
  // SubjectPublicKeyInfo-like: SEQUENCE { SEQUENCE { OID rsaEncryption, NULL }, BIT STRING }
  Tree spki("3013" "300D" "06092A864886F70D010101" "0500" "03020000");
  ASSERT_TRUE(spki.ok);
  ASN1* found = nullptr;
  // The OID lies three levels below root, and -1 lets the search reach it. A limit of 1 from root
  // fails and clears found; from the inner SEQUENCE it is enough, because the OID is a direct
  // child.
  EXPECT_TRUE(ASN1_Find(spki.root, "1.2.840.113549.1.1.1", -1, &found));
  EXPECT_EQ(found, spki.At({0, 0, 1}));
  EXPECT_FALSE(ASN1_Find(spki.root, "1.2.840.113549.1.1.1", 1, &found));
  EXPECT_EQ(found, nullptr);
  EXPECT_TRUE(ASN1_Find(spki.At({0, 0}), "1.2.840.113549.1.1.1", 1, &found));

  // The identifier last in its SEQUENCE: the search goes on, then fails.
  Tree last("300D" "300B" "06092A864886F70D010101");
  EXPECT_FALSE(ASN1_Find(last.root, "1.2.840.113549.1.1.1", -1, &found));
  Tree later("3012" "300B" "06092A864886F70D010101" "3003" "020101");
  // The second SEQUENCE follows the parent of the OID, not the OID itself, so it does not count as
  // the following element.
  EXPECT_FALSE(ASN1_Find(later.root, "1.2.840.113549.1.1.1", -1, &found));
  EXPECT_FALSE(ASN1_Find(nullptr, "1.2", -1, &found));
}

TEST(ASN1, EncodeBigIntIsCanonical) {
  // A leading byte of 80 or more would read as negative, so 80 becomes 02020080, while 7F and 0100
  // need no extra 00.
  struct Case {
    const char* hex;
    std::string encoding;
  } cases[] = {
      {"0", "020100"},
      {"7F", "02017f"},
      {"80", "02020080"},
      {"8000", "0203008000"},
      {"0100", "02020100"},
  };
  for (const Case& c : cases) {
    BigInt x;
    BigInt_ImportHex(&x, c.hex);
    uint8_t buffer[16] = {};
    ASSERT_TRUE(ASN1_EncodeBigInt(nullptr, &x, buffer, 16)) << c.hex;
    EXPECT_EQ(test::ToHex(std::vector<uint8_t>(buffer, buffer + c.encoding.size() / 2)), c.encoding) << c.hex;
  }
  BigInt big;
  BigInt_ImportHex(&big, ("7F" + std::string(398, 'A')).c_str());  // 200 bytes
  // The top byte 7F needs no 00 in front, so 200 content bytes follow the header 02 81 C8. 203 is
  // an exact fit, and 202 below is one short.
  std::vector<uint8_t> buffer(203);
  ASN1* node = ASN1_Create();
  ASSERT_TRUE(ASN1_EncodeBigInt(node, &big, buffer.data(), 203));
  EXPECT_EQ(test::ToHex({buffer[0], buffer[1], buffer[2], buffer[3]}), "0281c87f");
  BigInt back;
  EXPECT_TRUE(ASN1_ParseBigInt(ASN1_GetElement(node, 0), &back));
  EXPECT_TRUE(BigInt_Equal(&back, &big));
  EXPECT_FALSE(ASN1_EncodeBigInt(node, &big, buffer.data(), 202));
  ASN1_Delete(node);
}

TEST(ASN1, SequenceBuilderGrowsItsHeader) {
  // first and second become INTEGERs with a 2-byte header and 67 content bytes; the fillers tell
  // them apart after a move. third ends up as the NULL 0500.
  std::vector<uint8_t> first(69, 0x11), second(69, 0x22), third(3, 0x33);
  first[0] = second[0] = 0x02;
  first[1] = second[1] = 67;
  third = {0x05, 0x01, 0x00};
  third[1] = 0x00;
  third.resize(2);
  std::vector<uint8_t> buffer(200, 0);
  int32_t written = 0;
  // A zeroed buffer starts a new SEQUENCE: 2 header bytes and 69 of content make 71.
  ASSERT_TRUE(ASN1_EncodeSequenceAddNode(nullptr, buffer.data(), 200, first.data(), 69, &written));
  EXPECT_EQ(written, 71);
  ASN1* node = ASN1_Create();
  ASSERT_TRUE(ASN1_EncodeSequenceAddNode(node, buffer.data(), 200, second.data(), 69, &written));
  // The content is now 138 bytes, past the 127 that a single length byte can state, so the header
  // grows to 30 81 8A and 3 + 138 = 141. The first element has to move from offset 2 to 3
  // undamaged.
  EXPECT_EQ(written, 141);
  EXPECT_EQ(test::ToHex({buffer[0], buffer[1], buffer[2]}), "30818a");
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 3, buffer.begin() + 72), first);
  ASSERT_TRUE(ASN1_EncodeSequenceAddNode(node, buffer.data(), 200, third.data(), 2, &written));
  EXPECT_EQ(written, 143);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 3, buffer.begin() + 72), first);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 72, buffer.begin() + 141), second);
  int32_t count = 0;
  ASN1_GetElementCount(ASN1_GetElement(node, 0), &count);
  EXPECT_EQ(count, 3);

  // Too small: false, the previous SEQUENCE stays.
  EXPECT_FALSE(ASN1_EncodeSequenceAddNode(nullptr, buffer.data(), 144, second.data(), 69, &written));
  // 143 + 69 = 212 bytes do not fit in 144. The header still states 8C, 140 content bytes, so the
  // refused call left it alone.
  EXPECT_EQ(test::ToHex({buffer[0], buffer[1], buffer[2]}), "30818c");
  // Element longer than its stated length, a bad tag, a non-SEQUENCE buffer.
  EXPECT_FALSE(ASN1_EncodeSequenceAddNode(nullptr, buffer.data(), 200, first.data(), 68, &written));
  const uint8_t bad_tag[] = {0x0D, 0x00};
  EXPECT_FALSE(ASN1_EncodeSequenceAddNode(nullptr, buffer.data(), 200, bad_tag, 2, &written));
  uint8_t not_sequence[8] = {0x04, 0x01, 0x00};
  EXPECT_FALSE(ASN1_EncodeSequenceAddNode(nullptr, not_sequence, 8, third.data(), 2, &written));
  ASN1_Delete(node);
}

TEST(ASN1DeathTest, ProgrammingErrorsStop) {
  // EXPECT_DEATH runs its statement in a child process, so node stays usable here.
  // ASN1_GetElementCount and ASN1_Find return false for a null node but stop on a null output
  // pointer.
  EXPECT_DEATH(ASN1_Delete(nullptr), "Pointer is NULL");
  EXPECT_DEATH(ASN1_GetTag(nullptr), "Pointer is NULL");
  ASN1* node = ASN1_Create();
  EXPECT_DEATH(ASN1_GetElementCount(node, nullptr), "Pointer is NULL");
  EXPECT_DEATH(ASN1_ParseInt32(node, nullptr), "Pointer is NULL");
  EXPECT_DEATH(ASN1_ParseUTCTime(node, nullptr), "Pointer is NULL");
  EXPECT_DEATH(ASN1_Find(node, "1.2", -1, nullptr), "Pointer is NULL");
  uint8_t buffer[4] = {};
  int32_t written = 0;
  EXPECT_DEATH(ASN1_EncodeSequenceAddNode(nullptr, buffer, 1, buffer, 2, &written),
               "Assertion failed \\(data_size >= 2\\) DataSize is too small");
  // The class marker is the first word of an ASN1, so the message reports the 0x1234 placed there.
  uint32_t other[16] = {0x1234};
  EXPECT_DEATH(ASN1_GetTag(reinterpret_cast<ASN1*>(other)),
               "Class mismatch pointer \\(0x.*: expected 0xe7d274d9 but was 0x00001234\\)");
  ASN1_Delete(node);
}

}  // namespace
