// Decoder of one VCDIFF delta window (the instructions, integers, address
// cache and default code table of RFC 3284) in the reduced window format the
// content publishers write for delta pieces: no file header, exactly one
// window, no checksum. The repository's piece reader strips its own piece
// header, decodes the window against the local source pieces and checks the
// piece's digest afterwards; the decoder itself verifies nothing beyond the
// window's own bounds.
//
// Window layout, every integer in RFC 3284's base-128 form (most significant
// digit first, 0x80 on every byte but the last):
//   Win_Indicator                  1 byte; only 0x08 is read (fields * present)
//   source segment size S          64-bit; addresses below S are in the source
//   source segment position        64-bit; read and not used
//   window length                  64-bit; read and not used
//   Delta_Indicator                32-bit; must be 0 (nothing compressed)
//   length of the data section     64-bit, at most 2^31 - 1
//   length of the instructions     32-bit
//   length of the addresses        32-bit
//   * SourceWindowPieceIndex       32-bit
//   * SourceWindowPieceCount       32-bit
//   data, instructions, addresses  the three sections, back to back
// Bytes after the addresses section are ignored. A RUN's byte follows its
// opcode (and its size, when the size is not in the code table) in the
// instructions section.
//
// Outside input never stops the process: a malformed window makes
// VCDiffDecoder_Init or VCDiffDecoder_Decode answer false, and no window makes
// the decoder read outside the delta and source buffers or write outside
// out[0, capacity). Integers that do not fit their field (over 2^63 - 1, or
// 2^31 - 1 for 32-bit fields), a COPY from an address not below the current
// position, a source COPY that does not lie wholly in the source buffer and
// a target COPY or ADD or RUN beyond the capacity all fail.
//
// The four types are reference-counted handles (Class_Release frees them);
// every function stops the process with "Pointer is NULL" for a null handle
// or out-parameter and with "Class mismatch pointer ..." for a handle of
// another class. The decoder keeps pointers to the caller's delta and source
// bytes and copies neither: they must outlive the decoding. A decoder is used
// by one thread at a time and allocates nothing per window.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr unsigned kVCDiffDecoderClassTag = 0x5daaaf9f;
constexpr unsigned kAddressCacheClassTag = 0xef0a770c;
constexpr unsigned kCodeTableClassTag = 0x7e464f2b;
constexpr unsigned kInstructionMapClassTag = 0x842f53af;

// Win_Indicator bit: the two source-window piece fields are present.
constexpr uint8_t kVCDiffWindowPieces = 0x08;

struct VCDiffDecoder;
struct AddressCache;
struct CodeTable;
struct InstructionMap;

// ---------------------------------------------------------------------------
// The decoder, as the piece reader drives it: Create once; per delta piece
// SetDeltaBuffer, Init, the piece getters (the reader fetches that run of
// local pieces), SetSourceBuffer with their concatenation, Decode with
// position 0 into the piece buffer; the piece length is the returned position.

// With the default code table, its instruction map and an address cache.
VCDiffDecoder* VCDiffDecoder_Create();
// Remembers the window; true. Fatal for null bytes with a non-zero length.
bool VCDiffDecoder_SetDeltaBuffer(VCDiffDecoder* decoder, const uint8_t* bytes, uint32_t length);
// Remembers the bytes that COPY instructions below S read; true.
bool VCDiffDecoder_SetSourceBuffer(VCDiffDecoder* decoder, const uint8_t* bytes, uint32_t length);
// Parses the window header from the first delta byte, locates the three
// sections and resets the address cache. False for a truncated or malformed
// header, a non-zero Delta_Indicator or a section that does not fit; the
// decoder then holds no sections.
bool VCDiffDecoder_Init(VCDiffDecoder* decoder);
// Runs the window's instructions, writing the target from out[*position]
// within out[0, capacity) and advancing *position past every byte written.
// True once the instructions section is consumed exactly (at once when it
// already is); false on any error, with *position past what was written
// before it. A position above the capacity fails. Nothing checks that the
// data and addresses sections are used up or how long the target becomes.
bool VCDiffDecoder_Decode(VCDiffDecoder* decoder, uint8_t* out, uint32_t capacity, uint32_t* position);
// Preset by the piece reader from its piece header; Init replaces them when
// Win_Indicator has kVCDiffWindowPieces.
bool VCDiffDecoder_SetSourceWindowPieceIndex(VCDiffDecoder* decoder, int index);
int VCDiffDecoder_GetSourceWindowPieceIndex(VCDiffDecoder* decoder);
bool VCDiffDecoder_SetSourceWindowPieceCount(VCDiffDecoder* decoder, int count);
int VCDiffDecoder_GetSourceWindowPieceCount(VCDiffDecoder* decoder);

// ---------------------------------------------------------------------------
// Integer readers over bytes[0, length): each reads at *position and moves it
// past what it read. False, with *position and *value unchanged, when the
// bytes end first, the encoding is longer than 10 (64-bit) or 5 (32-bit)
// bytes, or the value exceeds 2^63 - 1 (2^31 - 1 for 32-bit).
bool AddrCache_ReadByte(const uint8_t* bytes, size_t length, size_t* position, uint8_t* value);
bool AddrCache_ReadVarInt32(const uint8_t* bytes, size_t length, size_t* position, int32_t* value);
bool AddrCache_ReadVarInt64(const uint8_t* bytes, size_t length, size_t* position, int64_t* value);

// ---------------------------------------------------------------------------
// Address cache of RFC 3284 section 5.1: 4 NEAR slots filled in rotation and
// 3 x 256 SAME slots indexed by address mod 768. COPY modes: 0 SELF, 1 HERE,
// 2 to 5 NEAR, 6 to 8 SAME.

constexpr int kAddressCacheNearSize = 4;
constexpr int kAddressCacheSameSize = 3;

AddressCache* AddressCache_Create();
void AddressCache_Delete(AddressCache** cache);
// The last COPY mode the cache sizes imply: 1 + near + same, that is 8.
int AddressCache_DefaultLastMode();
// Starts a window: every slot 0, the next NEAR slot 0, and the addresses
// section to read from (may be empty). True.
bool AddressCache_Reset(AddressCache* cache, const uint8_t* bytes, size_t length);
// Reads the address of a COPY in `mode` made at `here` (S plus the bytes the
// window wrote so far) and enters it in the cache. False for a mode above 8,
// a read past the addresses section, an address below 0 or not below `here`,
// or a NEAR sum beyond 2^63 - 1; the cache is then unchanged.
bool AddressCache_Decode(AddressCache* cache, int64_t here, int mode, int64_t* address);

// ---------------------------------------------------------------------------
// Code table: per opcode a first and a second instruction.

enum VCDiffInstructionType : uint8_t {
  kVCDiffNoop = 0,
  kVCDiffAdd = 1,
  kVCDiffRun = 2,
  kVCDiffCopy = 3,
};

struct InstructionStruct {
  uint8_t type;  // VCDiffInstructionType
  int16_t size;  // 0: the size follows in the instructions section
  int16_t mode;  // COPY mode
};

constexpr int kCodeTableEntries = 256;

// Empty until CodeTable_InitDefault.
CodeTable* CodeTable_Create();
void CodeTable_Delete(CodeTable** table);
// The default code table of RFC 3284 section 5.6, entry for entry.
bool CodeTable_InitDefault(CodeTable* table);
// The number of opcodes (256); true.
bool CodeTable_GetSize(CodeTable* table, int* count);
// which 0: the first, 1: the second instruction of the opcode. False for an
// opcode not below the count or another `which`.
bool CodeTable_GetEntry(CodeTable* table, int opcode, int which, InstructionStruct* instruction);

// ---------------------------------------------------------------------------
// Instruction map: the inverse of a code table, for encoders. Rows are the
// instruction's type plus its mode (COPY rows 3 + mode), last mode + 5 of
// them. Decoding never reads it.

// Empty.
InstructionMap* InstructionMap_Create();
void InstructionMap_Delete(InstructionMap** map);
// Builds the map of `table` (replacing an earlier one): single instructions
// first, lowest opcode winning; then each pair under the opcode of its first
// instruction. True.
bool InstructionMap_Init(InstructionMap* map, CodeTable* table, int last_mode);
// The opcode that encodes one instruction alone; false when none does.
bool InstructionMap_LookupFirst(InstructionMap* map, uint8_t type, int size, int mode, int* opcode);
// The opcode that encodes the pair whose first instruction alone is
// `first_opcode`, followed by this instruction; false when none does.
bool InstructionMap_LookupSecond(InstructionMap* map, int first_opcode, uint8_t type, int size, int mode, int* opcode);
