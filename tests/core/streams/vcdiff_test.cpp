/*
 * Checks a VCDIFF window decoder and the parts it rests on: varint readers, address cache, opcode
 * table and its inverse map. Windows are byte vectors, either literal or built field by field, and
 * the Decode helper passes them through the decoder in the order it needs: set the delta and
 * source buffers, call Init, which reads the header and bounds the sections, then call Decode,
 * which runs the instructions. Output, position and both results come back together, so the tests
 * can tell a rejected header from an instruction that fails midway. The later tests call the parts
 * directly, and the last one expects broken preconditions to end the process.
 */
#include "core/streams/vcdiff.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "tests/core/streams/vcdiff_convert.h"
#include "tests/support/death_cases.h"

namespace {

using Bytes = std::vector<uint8_t>;
using test::vcdiff::PutVarint;

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Opcodes of the default table used below.
constexpr uint8_t kRun0 = 0;                                           // RUN, size follows
// The opcodes with size 0 in the table take their size as a varint from the instruction section,
// right after the opcode.
constexpr uint8_t kAdd0 = 1;                                           // ADD, size follows
// Add(3) is 4 and Add(17) is 18. A size of 18 would give 19, which is already Copy0(0), so larger
// adds must go through kAdd0.
uint8_t Add(int size) { return uint8_t(1 + size); }                    // ADD 1..17
// Each mode owns 16 opcodes, the first being its Copy0. Copy(6, 0) is 20 + 6 - 4 = 22, the 0x16 in
// kAbcWindow, and Copy(4, 8) is 148. A size outside 4..18 would land on an opcode with another
// meaning.
uint8_t Copy(int size, int mode) { return uint8_t(20 + 16 * mode + size - 4); }  // COPY 4..18
uint8_t Copy0(int mode) { return uint8_t(19 + 16 * mode); }           // COPY, size follows

// A reduced window from its fields.
struct Fields {
  // The defaults make an empty window that decodes to nothing. Cases name only the fields they
  // need and mostly leave window_length at 0, which works because the decoder does not hold the
  // target to that length.
  uint8_t indicator = 0;
  uint64_t source_size = 0;
  uint64_t window_length = 0;
  uint64_t delta_indicator = 0;
  Bytes data, instructions, addresses;
  int piece_index = 0, piece_count = 0;  // written under indicator 0x08
  Bytes trailing;

  // Writes the header, then the sections in the order data, instructions, addresses. The three
  // section lengths come from the vectors themselves, so a header that disagrees with its sections
  // has to be made by editing the bytes afterwards or by joining varints with Concat.
  Bytes Build() const {
    Bytes out{indicator};
    PutVarint(out, source_size);
    PutVarint(out, 0);
    PutVarint(out, window_length);
    PutVarint(out, delta_indicator);
    PutVarint(out, data.size());
    PutVarint(out, instructions.size());
    PutVarint(out, addresses.size());
    // The piece fields sit between the section lengths and the first section. Writing them without
    // the 0x08 bit would shift the sections, as the decoder would take them for data.
    if (indicator & 0x08) {
      PutVarint(out, uint64_t(piece_index));
      PutVarint(out, uint64_t(piece_count));
    }
    for (const Bytes* part : {&data, &instructions, &addresses, &trailing}) out.insert(out.end(), part->begin(), part->end());
    return out;
  }
};

// One varint as its own byte string, for address sections and hand-made headers: Varint(767) is
// 0x85 0x7f, since 5 * 128 + 127 = 767.
Bytes Varint(uint64_t value) {
  Bytes out;
  PutVarint(out, value);
  return out;
}

// Joins the parts in order with nothing between them, so varints and single raw bytes can be mixed
// in one address section.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

using test::vcdiff::ScopedDecoder;

// The result of one window. decode stays false when Init fails, because Decode is then not called.
struct Outcome {
  bool init = false;
  bool decode = false;
  std::string out;  // out[start, position)
  uint32_t position = 0;
};

// Runs one window through a decoder that the caller owns, so a test can reuse it and look at its
// state afterwards. The buffers handed over live only until this returns; a later direct call to
// VCDiffDecoder_Decode must therefore have no section bytes left to read.
Outcome Decode(VCDiffDecoder* decoder, const Bytes& window, const Bytes& source, uint32_t capacity,
               uint32_t start = 0) {
  // Own heap blocks, so the sanitizer sees any read or write past them.
  std::vector<uint8_t> delta(window), src(source), out(capacity + 16, 0xee);
  // The 16 bytes of 0xee behind the capacity show an overrun even in a build without a sanitizer.
  Outcome o;
  // Both buffers must be set before Init, which checks the section lengths against the size of the
  // delta.
  VCDiffDecoder_SetDeltaBuffer(decoder, delta.data(), uint32_t(delta.size()));
  VCDiffDecoder_SetSourceBuffer(decoder, src.data(), uint32_t(src.size()));
  o.init = VCDiffDecoder_Init(decoder);
  o.position = start;
  if (o.init) o.decode = VCDiffDecoder_Decode(decoder, out.data(), capacity, &o.position);
  // A position outside start..capacity leaves out empty. Without the check, a position below start
  // would make the unsigned length wrap to a huge value.
  if (o.position >= start && o.position <= capacity)
    o.out.assign(reinterpret_cast<const char*>(out.data()) + start, o.position - start);
  for (size_t i = capacity; i < out.size(); ++i) EXPECT_EQ(out[i], 0xee) << "wrote past the capacity at " << i;
  return o;
}

// Header, then data "abc", then ADD 3 (0x04) and COPY 6 in mode 0 (0x16) from address 0. The copy
// is longer than the three bytes present, so it reads bytes it has just written: abc becomes
// abcabcabc, which rules out a plain block copy.
const Bytes kAbcWindow = {0x00, 0x00, 0x00, 0x09, 0x00, 0x03, 0x02, 0x01, 0x61, 0x62, 0x63, 0x04, 0x16, 0x00};
// Indicator 0x08 with a source size of 4 and empty data; the piece fields 7 and 2 follow the
// section lengths. The only instruction, 0x14, copies 4 bytes from address 0, which lies in the
// source.
const Bytes kPieceWindow = {0x08, 0x04, 0x00, 0x04, 0x00, 0x00, 0x01, 0x01, 0x07, 0x02, 0x14, 0x00};

// Letters in steps of 7 through the alphabet. As 7 and 26 share no factor, a letter comes back
// only after 26 bytes, so a copy from a slightly wrong address gives different text.
Bytes Source(size_t length) {
  Bytes source(length);
  for (size_t i = 0; i < length; ++i) source[i] = uint8_t('A' + i * 7 % 26);
  return source;
}

// The n bytes from at on, as the expected result of a source copy. The caller keeps at + n within
// the vector.
std::string Slice(const Bytes& bytes, size_t at, size_t n) {
  return std::string(reinterpret_cast<const char*>(bytes.data()) + at, n);
}

// One table for good and bad windows. A failing decode still keeps the instructions finished
// before the failure: with a capacity of 8, kAbcWindow yields "abc" and position 3, because the
// copy of 6 would end at 9 and is refused whole.
TEST(VCDiffDecoder, Windows) {
  const Bytes source1000 = Source(1000);
  Bytes with_0x01 = kAbcWindow, with_0x02 = kAbcWindow;
  with_0x01[0] = 0x01;
  with_0x02[0] = 0x02;
  Bytes trailing = kAbcWindow;
  trailing.insert(trailing.end(), {0xff, 0xff, 0x00});
  // Index 3 is the window length. Both 0x01 and 0x7f are still one-byte varints, so the rest of
  // the header keeps its place and only the length is wrong.
  Bytes short_length = kAbcWindow, long_length = kAbcWindow;
  short_length[3] = 0x01;
  long_length[3] = 0x7f;
  // 2^62 fits in a signed 64-bit address, but adding an offset of 2^63 - 1 to it does not. The
  // near address case caches this value with a mode 0 copy first, then adds the offset through
  // mode 2.
  const uint64_t big = uint64_t(1) << 62;
  // init false means the header was refused; init true with decode false means an instruction
  // failed. out is what must have been written from start on, also in the failing cases.
  struct Case {
    const char* name;
    Bytes window;
    Bytes source;
    uint32_t capacity;
    uint32_t start;
    bool init, decode;
    std::string out;
  } const cases[] = {
      {"add then overlapping target copy", kAbcWindow, {}, 64, 0, true, true, "abcabcabc"},
      {"decoded at a start position", kAbcWindow, {}, 64, 5, true, true, "abcabcabc"},
      {"source copy", kPieceWindow, Text("WXYZ..."), 64, 0, true, true, "WXYZ"},
      {"indicator 0x01 changes nothing", with_0x01, {}, 64, 0, true, true, "abcabcabc"},
      {"indicator 0x02 changes nothing", with_0x02, {}, 64, 0, true, true, "abcabcabc"},
      {"bytes after the window are ignored", trailing, {}, 64, 0, true, true, "abcabcabc"},
      {"window length below the target", short_length, {}, 64, 0, true, true, "abcabcabc"},
      {"window length above the target", long_length, {}, 64, 0, true, true, "abcabcabc"},
      {"empty instructions read no other section",
       Fields{.data = Text("zz"), .addresses = {0xff, 0xff}}.Build(), {}, 64, 0, true, true, ""},
      {"run with its size and byte in the instructions",
       Fields{.data = Text("Q"), .instructions = {kRun0, 0x05, 'z', Add(1)}}.Build(), {}, 64, 0, true, true, "zzzzzQ"},
      {"add with its size in the instructions",
       Fields{.data = Text("hello world"), .instructions = {kAdd0, 11}}.Build(), {}, 64, 0, true, true, "hello world"},
      {"same mode 6 byte 5 and mode 8 byte 0xff",
       Fields{.source_size = 1000,
            .instructions = {Copy(4, 0), Copy(4, 6), Copy(4, 0), Copy(4, 8)},
            .addresses = Concat({Varint(5), {0x05}, Varint(767), {0xff}})}
           .Build(),
       source1000, 64, 0, true, true,
       Slice(source1000, 5, 4) + Slice(source1000, 5, 4) + Slice(source1000, 767, 4) + Slice(source1000, 767, 4)},
      {"here mode reaches back into the target",
       Fields{.data = Text("xy"), .instructions = {Add(2), Copy0(1), 7}, .addresses = {0x02}}.Build(), {}, 64, 0, true,
       true, "xyxyxyxyx"},
      {"delta indicator 1", Fields{.delta_indicator = 1}.Build(), {}, 64, 0, false, false, ""},
      {"source copy past the source buffer", kPieceWindow, Text("WXY"), 64, 0, true, false, ""},
      {"copy past the capacity", kAbcWindow, {}, 8, 0, true, false, "abc"},
      {"add past the capacity", kAbcWindow, {}, 2, 0, true, false, ""},
      {"run past the capacity", Fields{.instructions = {kRun0, 0x05, 'z'}}.Build(), {}, 4, 0, true, false, ""},
      {"add needs more data than is left", Fields{.data = Text("ab"), .instructions = {Add(3)}}.Build(), {}, 64, 0,
       true, false, ""},
      {"run without its byte", Fields{.instructions = {kRun0, 0x05}}.Build(), {}, 64, 0, true, false, ""},
      {"size runs past the instructions", Fields{.instructions = {kAdd0, 0x81}}.Build(), {}, 64, 0, true, false, ""},
      {"copy without its address", Fields{.data = Text("abcd"), .instructions = {Add(4), Copy(4, 0)}}.Build(), {}, 64, 0,
       true, false, "abcd"},
      {"position above the capacity", kAbcWindow, {}, 8, 9, true, false, ""},
      // A COPY may only reach bytes already written: an address at or above
      // here would read stale bytes of the output buffer.
      {"copy from here", Fields{.data = Text("abc"), .instructions = {Add(3), Copy(4, 0)}, .addresses = {0x03}}.Build(),
       {}, 64, 0, true, false, "abc"},
      {"copy from beyond here",
       Fields{.data = Text("abc"), .instructions = {Add(3), Copy(4, 0)}, .addresses = {0x10}}.Build(), {}, 64, 0, true,
       false, "abc"},
      {"here mode with offset 0",
       Fields{.data = Text("abc"), .instructions = {Add(3), Copy(4, 1)}, .addresses = {0x00}}.Build(), {}, 64, 0, true,
       false, "abc"},
      {"here mode below 0",
       Fields{.data = Text("abc"), .instructions = {Add(3), Copy(4, 1)}, .addresses = {0x04}}.Build(), {}, 64, 0, true,
       false, "abc"},
      // Bounds that would overflow if computed naively.
      {"source size at the limit",
       Fields{.source_size = INT64_MAX, .data = Text("a"), .instructions = {Add(1), Copy(4, 0)}, .addresses = {0x00}}
           .Build(),
       Text("abcdefgh"), 64, 0, true, false, "a"},
      {"near address beyond 2^63 - 1",
       Fields{.source_size = big,
            .data = Text("abcd"),
            .instructions = {Add(4), Copy(4, 0), Copy(4, 2)},
            .addresses = Concat({Varint(big), Varint(INT64_MAX)})}
           .Build(),
       {}, 64, 0, true, false, "abcdabcd"},
      {"source copy whose end wraps",
       Fields{.source_size = INT64_MAX, .instructions = {Copy(4, 0)}, .addresses = Varint(INT64_MAX - 2)}.Build(),
       Source(200), 64, 0, true, false, ""},
      {"data section above 2^31 - 1",
       Concat({{0x00}, Varint(0), Varint(0), Varint(0), Varint(0), Varint(uint64_t(INT32_MAX) + 1), Varint(0),
               Varint(0)}),
       {}, 64, 0, false, false, ""},
      {"size above 2^31 - 1", Fields{.instructions = {kAdd0, 0x88, 0x80, 0x80, 0x80, 0x00}}.Build(), {}, 64, 0, true,
       false, ""},
      {"source size over 63 bits",
       Concat({{0x00}, Bytes{0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, Varint(0), Varint(0),
               Varint(0), Varint(0), Varint(0), Varint(0)}),
       {}, 64, 0, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new decoder for each case, so no cache entry, section or piece field carries over from the
    // one before.
    ScopedDecoder decoder;
    const Outcome o = Decode(decoder.get(), c.window, c.source, c.capacity, c.start);
    EXPECT_EQ(o.init, c.init);
    EXPECT_EQ(o.decode, c.decode);
    // With a start above the capacity there is no valid output range to compare, so that case
    // checks only the two results.
    if (c.start <= c.capacity) {
      EXPECT_EQ(o.out, c.out);
      // The position must move by exactly the bytes produced. This also holds after a failure, so
      // a caller can tell how much of the buffer is filled.
      EXPECT_EQ(o.position, c.start + c.out.size());
    }
  }
}

// The header promises more bytes than the delta holds, and Init has to refuse it before an
// instruction runs.
TEST(VCDiffDecoder, SectionsMustFitTheDelta) {
  ScopedDecoder decoder;
  Bytes window = Fields{.data = Text("ab"), .instructions = {Add(2)}}.Build();
  // Drops the ADD opcode while the header still gives an instruction length of 1. The address
  // section is empty, so the missing byte belongs to the instructions.
  window.pop_back();
  EXPECT_FALSE(Decode(decoder.get(), window, {}, 64).init);
  // Every prefix of a window lacks part of its header or of a section.
  for (size_t n = 0; n < kAbcWindow.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(Decode(decoder.get(), Bytes(kAbcWindow.begin(), kAbcWindow.begin() + long(n)), {}, 64).init);
  }
  // A failed Init leaves no sections behind.
  uint32_t position = 0;
  uint8_t out[16];
  // With no sections there is nothing to execute, which counts as success with no output. The call
  // does not fail merely because the Init before it did.
  EXPECT_TRUE(VCDiffDecoder_Decode(decoder.get(), out, sizeof out, &position));
  EXPECT_EQ(position, 0u);
}

// The order of the windows matters: the first leaves the preset 3 and 4 alone, the second brings
// its own 7 and 2, and the third shows that neither the old sections nor the old source get in its
// way.
TEST(VCDiffDecoder, PieceFieldsAndReuse) {
  ScopedDecoder decoder;
  VCDiffDecoder_SetSourceWindowPieceIndex(decoder.get(), 3);
  VCDiffDecoder_SetSourceWindowPieceCount(decoder.get(), 4);
  // Without 0x08 the preset values stay.
  EXPECT_TRUE(Decode(decoder.get(), kAbcWindow, {}, 64).decode);
  EXPECT_EQ(VCDiffDecoder_GetSourceWindowPieceIndex(decoder.get()), 3);
  EXPECT_EQ(VCDiffDecoder_GetSourceWindowPieceCount(decoder.get()), 4);
  // With it the window's values replace them.
  const Outcome o = Decode(decoder.get(), kPieceWindow, Text("WXYZ"), 64);
  EXPECT_EQ(o.out, "WXYZ");
  EXPECT_EQ(VCDiffDecoder_GetSourceWindowPieceIndex(decoder.get()), 7);
  EXPECT_EQ(VCDiffDecoder_GetSourceWindowPieceCount(decoder.get()), 2);
  // The same decoder takes the next window afresh, and a consumed window
  // decodes to nothing more.
  EXPECT_EQ(Decode(decoder.get(), kAbcWindow, {}, 64).out, "abcabcabc");
  uint8_t out[4];
  // Starts at 1 rather than 0, so that a decoder resetting the position would be noticed.
  uint32_t position = 1;
  EXPECT_TRUE(VCDiffDecoder_Decode(decoder.get(), out, sizeof out, &position));
  EXPECT_EQ(position, 1u);
}

// Each byte holds seven bits, highest group first, and a set top bit means another byte follows:
// 0x81 0x00 is 1 * 128 + 0 = 128. Both readers run on the same bytes, since their limits differ in
// value and in length.
TEST(VCDiffVarInt, Readers) {
  struct Case {
    // length is how far the position moves on success, which can be less than the bytes given:
    // {0x7f, 0x55} ends after one byte.
    Bytes bytes;
    bool ok32, ok64;
    int64_t value;
    size_t length;
  } const cases[] = {
      {{0x00}, true, true, 0, 1},
      {{0x7f, 0x55}, true, true, 127, 1},
      {{0x81, 0x00}, true, true, 128, 2},
      {{0x80, 0x80, 0x00}, true, true, 0, 3},  // leading zero digits
      {{0x87, 0xff, 0xff, 0xff, 0x7f}, true, true, INT32_MAX, 5},
      {{0x88, 0x80, 0x80, 0x80, 0x00}, false, true, int64_t(INT32_MAX) + 1, 5},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, false, true, 1, 6},  // six bytes: too long for 32 bits
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}, false, true, INT64_MAX, 9},
      {{0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, false, false, 0, 0},  // 2^63
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, false, false, 0, 0},  // eleven bytes
      {{0x81}, false, false, 0, 0},                                                                // truncated
      {{}, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes.size()) + " bytes, value " + std::to_string(c.value));
    Bytes copy(c.bytes);
    size_t at = 0;
    // The value -7 is in no row, so finding it afterwards proves that a failed read left the
    // output alone. The position must not move either.
    int32_t v32 = -7;
    EXPECT_EQ(AddrCache_ReadVarInt32(copy.data(), copy.size(), &at, &v32), c.ok32);
    EXPECT_EQ(at, c.ok32 ? c.length : 0);
    if (c.ok32) EXPECT_EQ(v32, c.value);
    else EXPECT_EQ(v32, -7);
    at = 0;
    int64_t v64 = -7;
    EXPECT_EQ(AddrCache_ReadVarInt64(copy.data(), copy.size(), &at, &v64), c.ok64);
    EXPECT_EQ(at, c.ok64 ? c.length : 0);
    EXPECT_EQ(v64, c.ok64 ? c.value : -7);
  }
  // ReadByte starts at index 1 and steps to 2, the end. The second call fails there and leaves the
  // position at the end.
  size_t at = 1;
  uint8_t byte = 0;
  const uint8_t two[] = {1, 2};
  EXPECT_TRUE(AddrCache_ReadByte(two, 2, &at, &byte));
  EXPECT_EQ(byte, 2);
  EXPECT_FALSE(AddrCache_ReadByte(two, 2, &at, &byte));
  EXPECT_EQ(at, 2u);
}

// Mode 0 takes the address as it stands, mode 1 subtracts the offset from here, modes 2 to 5 add
// it to one of four near slots, and modes 6 to 8 use one byte to look up a block of 256 same
// slots. The section bytes are consumed in call order, so the steps below must match its layout.
TEST(VCDiffAddressCache, ModesAndSlots) {
  AddressCache* cache = AddressCache_Create();
  EXPECT_EQ(AddressCache_DefaultLastMode(), 8);
  const Bytes section = Concat({Varint(10), Varint(20), Varint(30), Varint(40), Varint(50),  // SELF
                                Varint(0), Varint(2), Varint(0), Varint(1),                   // NEAR
                                Varint(1), {7}, {7}});                                        // HERE, SAME
  AddressCache_Reset(cache, section.data(), section.size());
  int64_t address = 0;
  for (int64_t expected : {10, 20, 30, 40, 50}) {
    ASSERT_TRUE(AddressCache_Decode(cache, 1000, 0, &address));
    EXPECT_EQ(address, expected);
  }
  // NEAR slots are overwritten in rotation 0, 1, 2, 3, 0: now 50 20 30 40.
  struct Step {
    // The order of the steps is part of the test, as near results are cached too. Mode 2 gives 50
    // + 0 and writes 50 over the 20 in slot 1, so mode 3 later gives 50 + 1 = 51 and not 21. Mode
    // 4 gives 30 + 2 = 32, and mode 1 gives 1000 - 1 = 999.
    int mode;
    int64_t expected;
  } const steps[] = {{2, 50}, {4, 32}, {5, 40}, {3, 51}, {1, 999}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.mode);
    ASSERT_TRUE(AddressCache_Decode(cache, 1000, s.mode, &address));
    EXPECT_EQ(address, s.expected);
  }
  // Nothing cached at 256 + 7 yet: same[263] is 0.
  ASSERT_TRUE(AddressCache_Decode(cache, 1000, 7, &address));
  EXPECT_EQ(address, 0);
  // SAME 6 with byte 7 finds nothing either; the section is then used up.
  ASSERT_TRUE(AddressCache_Decode(cache, 1000, 6, &address));
  EXPECT_EQ(address, 0);
  // Mode 0 needs a varint and the section has no bytes left, so the decode fails.
  EXPECT_FALSE(AddressCache_Decode(cache, 1000, 0, &address));
  EXPECT_FALSE(AddressCache_Decode(cache, 1000, 9, &address));
  EXPECT_FALSE(AddressCache_Decode(cache, 1000, -1, &address));

  // A failed decode leaves the cache and the read position as they were.
  const Bytes again = Concat({Varint(263), Varint(5000), {7}});
  AddressCache_Reset(cache, again.data(), again.size());
  ASSERT_TRUE(AddressCache_Decode(cache, 1000, 0, &address));
  EXPECT_FALSE(AddressCache_Decode(cache, 1000, 0, &address));  // 5000 is not below here
  ASSERT_TRUE(AddressCache_Decode(cache, 6000, 0, &address));  // the same 5000 below a larger here
  EXPECT_EQ(address, 5000);
  ASSERT_TRUE(AddressCache_Decode(cache, 1000, 7, &address));
  EXPECT_EQ(address, 263);
  // Takes the address of the pointer so that it can set the caller's pointer to null.
  AddressCache_Delete(&cache);
  EXPECT_EQ(cache, nullptr);
}

// Compares the table entry by entry with one built separately by the test helpers. An opcode holds
// two instructions, slot 0 and slot 1.
TEST(VCDiffCodeTable, DefaultTableIsTheStandardOne) {
  CodeTable* table = CodeTable_Create();
  CodeTable_InitDefault(table);
  int count = 0;
  EXPECT_TRUE(CodeTable_GetSize(table, &count));
  EXPECT_EQ(count, 256);
  const std::vector<test::vcdiff::Entry> expected = test::vcdiff::DefaultTable();
  // Stops here on a wrong size, because the loop indexes expected up to 255.
  ASSERT_EQ(expected.size(), 256u);
  for (int opcode = 0; opcode < 256; ++opcode) {
    SCOPED_TRACE(opcode);
    InstructionStruct first{}, second{};
    ASSERT_TRUE(CodeTable_GetEntry(table, opcode, 0, &first));
    ASSERT_TRUE(CodeTable_GetEntry(table, opcode, 1, &second));
    // Turns the table's struct into the helper's type, which has the comparison the checks need.
    const auto as = [](const InstructionStruct& in) { return test::vcdiff::Instruction{in.type, in.size, in.mode}; };
    EXPECT_EQ(as(first), expected[opcode].first);
    EXPECT_EQ(as(second), expected[opcode].second);
  }
  InstructionStruct in{};
  // Valid opcodes are 0..255 and valid slots 0 and 1; one step outside must fail rather than read
  // beyond the table.
  EXPECT_FALSE(CodeTable_GetEntry(table, 256, 0, &in));
  EXPECT_FALSE(CodeTable_GetEntry(table, -1, 0, &in));
  EXPECT_FALSE(CodeTable_GetEntry(table, 0, 2, &in));
  CodeTable_Delete(&table);
}

// The map goes from instruction to opcode, the way an encoder needs it. LookupFirst finds the
// opcode for a single instruction, and LookupSecond takes that opcode plus a following instruction
// and finds the one that does both.
TEST(VCDiffInstructionMap, InvertsTheDefaultTable) {
  CodeTable* table = CodeTable_Create();
  CodeTable_InitDefault(table);
  InstructionMap* map = InstructionMap_Create();
  int opcode = -1;
  EXPECT_FALSE(InstructionMap_LookupFirst(map, kVCDiffAdd, 1, 0, &opcode));  // empty
  EXPECT_TRUE(InstructionMap_Init(map, table, AddressCache_DefaultLastMode()));
  EXPECT_TRUE(InstructionMap_Init(map, table, AddressCache_DefaultLastMode()));  // rebuilt
  // The ends of each range: ADD 1 and 17 are opcodes 2 and 18, and COPY 18 in mode 8 is 20 + 16 *
  // 8 + 14 = 162. Size 0 stands for the form with a separate size.
  struct First {
    uint8_t type;
    int size, mode, opcode;
  } const firsts[] = {{kVCDiffRun, 0, 0, 0}, {kVCDiffAdd, 0, 0, 1}, {kVCDiffAdd, 1, 0, 2}, {kVCDiffAdd, 17, 0, 18},
                      {kVCDiffCopy, 0, 0, 19}, {kVCDiffCopy, 4, 0, 20}, {kVCDiffCopy, 18, 8, 162}};
  for (const First& f : firsts) {
    SCOPED_TRACE(f.opcode);
    ASSERT_TRUE(InstructionMap_LookupFirst(map, f.type, f.size, f.mode, &opcode));
    EXPECT_EQ(opcode, f.opcode);
  }
  // Sizes without an opcode of their own fail. The lookup does not fall back to the size 0 form,
  // so a caller has to ask for that itself.
  EXPECT_FALSE(InstructionMap_LookupFirst(map, kVCDiffAdd, 18, 0, &opcode));
  EXPECT_FALSE(InstructionMap_LookupFirst(map, kVCDiffCopy, 3, 0, &opcode));
  // first is an opcode from LookupFirst: 2 is ADD 1, so ADD 1 followed by COPY 4 in mode 0 is 163.
  // The pairs also run the other way, as 20 is COPY 4 in mode 0 and with ADD 1 after it gives 247.
  struct Second {
    int first;
    uint8_t type;
    int size, mode, opcode;
  } const seconds[] = {{2, kVCDiffCopy, 4, 0, 163}, {5, kVCDiffCopy, 6, 5, 234}, {2, kVCDiffCopy, 4, 6, 235},
                       {20, kVCDiffAdd, 1, 0, 247}, {148, kVCDiffAdd, 1, 0, 255}};
  for (const Second& s : seconds) {
    SCOPED_TRACE(s.opcode);
    ASSERT_TRUE(InstructionMap_LookupSecond(map, s.first, s.type, s.size, s.mode, &opcode));
    EXPECT_EQ(opcode, s.opcode);
  }
  // ADD 1 has no pair with COPY 7, and 256 is not an opcode; both must fail without a match.
  EXPECT_FALSE(InstructionMap_LookupSecond(map, 2, kVCDiffCopy, 7, 0, &opcode));
  EXPECT_FALSE(InstructionMap_LookupSecond(map, 256, kVCDiffAdd, 1, 0, &opcode));
  InstructionMap_Delete(&map);
  CodeTable_Delete(&table);
}

#if GTEST_HAS_DEATH_TEST
// A null pointer or an object of another type must stop the process with a message instead of
// returning false. The casts hand over a real object of the wrong type, and the message names the
// expected and the found class value. CodeTable shows 0x7e464f2b in both roles, as found in one
// case and as expected in another.
TEST(VCDiffDeathTest, BrokenPreconditionsStop) {
  test::ExpectDeaths({
      {[] { VCDiffDecoder_Init(nullptr); }, "Pointer is NULL"},
      {[] { AddressCache_Reset(nullptr, nullptr, 0); }, "Pointer is NULL"},
      {[] { CodeTable_InitDefault(nullptr); }, "Pointer is NULL"},
      {[] { InstructionMap_Init(nullptr, nullptr, 8); }, "Pointer is NULL"},
      {[] { VCDiffDecoder_Init(reinterpret_cast<VCDiffDecoder*>(CodeTable_Create())); },
       "Class mismatch pointer \\(0x.*: expected 0x5daaaf9f but was 0x7e464f2b\\)"},
      {[] {
         int64_t address;
         AddressCache_Decode(reinterpret_cast<AddressCache*>(InstructionMap_Create()), 1, 0, &address);
       },
       "expected 0xef0a770c but was 0x842f53af"},
      {[] {
         int count;
         CodeTable_GetSize(reinterpret_cast<CodeTable*>(AddressCache_Create()), &count);
       },
       "expected 0x7e464f2b but was 0xef0a770c"},
      {[] { InstructionMap_Init(reinterpret_cast<InstructionMap*>(VCDiffDecoder_Create()), nullptr, 8); },
       "expected 0x842f53af but was 0x5daaaf9f"},
      {[] {
         // The decoder and the output buffer are valid here, which leaves the null position as the
         // only reason to stop.
         uint8_t out[4];
         VCDiffDecoder_Decode(VCDiffDecoder_Create(), out, 4, nullptr);
       },
       "Pointer is NULL"},
      {[] { VCDiffDecoder_SetDeltaBuffer(VCDiffDecoder_Create(), nullptr, 4); }, "Pointer is NULL"},
  });
}
#endif

}  // namespace
