/*
 * Rebuilds a target buffer from one delta window. Init parses the window header, keeps the data
 * and instructions as Sections and hands the addresses to the cache. Decode then walks the
 * instructions section, looks each opcode up in the code table and has Execute pass its two
 * instructions to Add, Run or Copy, which share a Step for the output. Init has to succeed for
 * each window before Decode, because the sections hold read positions that Decode uses up.
 */
#include <cstdint>
#include <cstring>
#include <new>

#include "core/core.h"
#include "core/runtime/core-class.h"
#include "core/streams/vcdiff.h"

namespace {

// One of the window's three sections inside the delta buffer.
struct Section {
  const uint8_t* bytes;
  size_t length;
  // Never above length: whoever moves it tests Left or length first, so Left cannot wrap.
  size_t position;

  size_t Left() const { return length - position; }
};

}  // namespace

struct VCDiffDecoder {
  ClassStruct header;
  const uint8_t* delta;
  uint32_t delta_length;
  size_t header_position;
  const uint8_t* source;
  // Size of the buffer supplied, while source_size below is what the window declares. Copy splits
  // addresses by source_size but bounds its reads by source_length.
  uint32_t source_length;
  InstructionMap* map;
  CodeTable* table;
  AddressCache* cache;
  int16_t last_mode;
  uint8_t win_indicator;
  int64_t source_size;  // S
  Section instructions;
  Section data;
  int source_piece_index;
  int source_piece_count;
};

namespace {

VCDiffDecoder* Self(VCDiffDecoder* decoder) {
  CHECK_CLASS(decoder, kVCDiffDecoderClassTag);
  return decoder;
}

bool VCDiffDecoder_DeleteInt(void** location) {
  VCDiffDecoder* decoder = Self(static_cast<VCDiffDecoder*>(*location));
  AddressCache_Delete(&decoder->cache);
  InstructionMap_Delete(&decoder->map);
  CodeTable_Delete(&decoder->table);
  MEMORY_FREE(decoder);
  *location = nullptr;
  return true;
}

void ClearSections(VCDiffDecoder* decoder) {
  // Empty sections have position equal to length, so Decode then returns true without writing; the
  // caller has to heed Init's result.
  decoder->instructions = {};
  decoder->data = {};
  AddressCache_Reset(decoder->cache, nullptr, 0);
}

// Takes the next `length` header bytes as a section.
bool TakeSection(VCDiffDecoder* decoder, int64_t length, Section* section) {
  // The readers never move header_position past delta_length, so the subtraction cannot wrap. With
  // delta_length 30 and header_position 12, a length of 18 fits and 19 fails.
  if (length < 0 || length > INT32_MAX || static_cast<uint64_t>(length) > decoder->delta_length - decoder->header_position)
    return false;
  *section = {decoder->delta + decoder->header_position, static_cast<size_t>(length), 0};
  decoder->header_position += static_cast<size_t>(length);
  return true;
}

// The parts of one instruction that Decode carries out.
struct Step {
  VCDiffDecoder* decoder;
  uint8_t* out;
  uint32_t capacity;
  uint32_t start;     // p0
  uint32_t position;  // p
};

bool Add(Step& s, uint32_t size) {
  Section& data = s.decoder->data;
  // position never exceeds capacity, so the subtraction cannot wrap, whereas position + size could
  // overflow 32 bits.
  if (size > data.Left() || size > s.capacity - s.position) return false;
  if (size > 0) std::memcpy(s.out + s.position, data.bytes + data.position, size);
  data.position += size;
  s.position += size;
  return true;
}

bool Run(Step& s, uint32_t size) {
  Section& instructions = s.decoder->instructions;
  uint8_t byte = 0;
  // The byte is consumed even for size 0; otherwise the next opcode would be read from the wrong
  // place.
  if (!AddrCache_ReadByte(instructions.bytes, instructions.length, &instructions.position, &byte)) return false;
  if (size > s.capacity - s.position) return false;
  if (size > 0) std::memset(s.out + s.position, byte, size);
  s.position += size;
  return true;
}

bool Copy(Step& s, uint32_t size, int mode) {
  VCDiffDecoder* decoder = s.decoder;
  const uint32_t written = s.position - s.start;
  // source_size can be as large as 2^63 - 1, so the sum is tested before it is made.
  if (decoder->source_size > INT64_MAX - written) return false;
  const int64_t here = decoder->source_size + written;
  int64_t address = 0;
  // Decoded before the size tests, so a COPY of size 0 still takes its address from the section
  // and updates the cache for later COPYs.
  if (!AddressCache_Decode(decoder->cache, here, mode, &address)) return false;
  if (size > s.capacity - s.position) return false;
  if (size == 0) return true;
  uint8_t* to = s.out + s.position;
  // size is compared with source_length first, so that source_length - size cannot wrap: with 100
  // source bytes and size 20, addresses up to 80 pass.
  if (address < decoder->source_size) {
    // Wholly inside the source buffer; it never runs on into the target.
    if (size > decoder->source_length || static_cast<uint64_t>(address) > decoder->source_length - size) return false;
    std::memcpy(to, decoder->source + address, size);
  } else {
    // address < here, so the copy starts inside what this window wrote; a
    // copy that overlaps its own output repeats the pattern byte by byte.
    const uint8_t* from = s.out + s.start + (address - decoder->source_size);
    // With source_size 100 and 10 bytes written, address 105 and size 8 read offsets 5 to 12, of
    // which 10 to 12 are written by this same loop; memcpy does not allow such overlap.
    for (uint32_t i = 0; i < size; ++i) to[i] = from[i];
  }
  s.position += size;
  return true;
}

bool Execute(Step& s, const InstructionStruct& instruction) {
  Section& instructions = s.decoder->instructions;
  // Returns before the size is read, or a no-op with table size 0 would swallow an integer that
  // belongs to what follows.
  if (instruction.type == kVCDiffNoop) return true;
  uint32_t size = static_cast<uint16_t>(instruction.size);
  if (instruction.size == 0) {
    int32_t read = 0;
    if (!AddrCache_ReadVarInt32(instructions.bytes, instructions.length, &instructions.position, &read)) return false;
    size = static_cast<uint32_t>(read);
  }
  switch (instruction.type) {
    case kVCDiffAdd:
      return Add(s, size);
    case kVCDiffRun:
      return Run(s, size);
    case kVCDiffCopy:
      return Copy(s, size, instruction.mode);
    default:
      return false;
  }
}

}  // namespace

VCDiffDecoder* VCDiffDecoder_Create() {
  auto* decoder = static_cast<VCDiffDecoder*>(MEMORY_ALLOC(sizeof(VCDiffDecoder), kMemoryZeroFill));
  new (&decoder->header) ClassStruct(kVCDiffDecoderClassTag, VCDiffDecoder_DeleteInt);
  decoder->table = CodeTable_Create();
  CodeTable_InitDefault(decoder->table);
  decoder->last_mode = static_cast<int16_t>(AddressCache_DefaultLastMode());
  decoder->map = InstructionMap_Create();
  InstructionMap_Init(decoder->map, decoder->table, decoder->last_mode);
  decoder->cache = AddressCache_Create();
  return decoder;
}

bool VCDiffDecoder_SetDeltaBuffer(VCDiffDecoder* decoder, const uint8_t* bytes, uint32_t length) {
  Self(decoder);
  if (length > 0) CHECK_POINTER(bytes);
  // Sections found by an earlier Init still point into the old bytes until Init runs again.
  decoder->delta = bytes;
  decoder->delta_length = length;
  return true;
}

bool VCDiffDecoder_SetSourceBuffer(VCDiffDecoder* decoder, const uint8_t* bytes, uint32_t length) {
  Self(decoder);
  if (length > 0) CHECK_POINTER(bytes);
  decoder->source = bytes;
  decoder->source_length = length;
  return true;
}

bool VCDiffDecoder_Init(VCDiffDecoder* decoder) {
  Self(decoder);
  ClearSections(decoder);
  decoder->header_position = 0;
  const uint8_t* bytes = decoder->delta;
  const size_t length = decoder->delta_length;
  // Every reader advances header_position through this pointer, and TakeSection goes on from where
  // they stop.
  size_t* at = &decoder->header_position;
  int64_t source_position = 0, window_length = 0, data_length = 0;
  int32_t delta_indicator = 0, instructions_length = 0, addresses_length = 0;
  if (!AddrCache_ReadByte(bytes, length, at, &decoder->win_indicator) ||
      !AddrCache_ReadVarInt64(bytes, length, at, &decoder->source_size) ||
      !AddrCache_ReadVarInt64(bytes, length, at, &source_position) ||
      !AddrCache_ReadVarInt64(bytes, length, at, &window_length) ||
      !AddrCache_ReadVarInt32(bytes, length, at, &delta_indicator) ||
      !AddrCache_ReadVarInt64(bytes, length, at, &data_length) ||
      !AddrCache_ReadVarInt32(bytes, length, at, &instructions_length) ||
      !AddrCache_ReadVarInt32(bytes, length, at, &addresses_length))
    return false;
  if (delta_indicator != 0) return false;
  if (decoder->win_indicator & kVCDiffWindowPieces) {
    int32_t index = 0, count = 0;
    // Both are read before either is stored, so a truncated pair leaves the preset values alone.
    if (!AddrCache_ReadVarInt32(bytes, length, at, &index) || !AddrCache_ReadVarInt32(bytes, length, at, &count))
      return false;
    decoder->source_piece_index = index;
    decoder->source_piece_count = count;
  }
  Section addresses{};
  if (!TakeSection(decoder, data_length, &decoder->data) ||
      !TakeSection(decoder, instructions_length, &decoder->instructions) ||
      !TakeSection(decoder, addresses_length, &addresses)) {
    ClearSections(decoder);
    return false;
  }
  return AddressCache_Reset(decoder->cache, addresses.bytes, addresses.length);
}

bool VCDiffDecoder_Decode(VCDiffDecoder* decoder, uint8_t* out, uint32_t capacity, uint32_t* position) {
  Self(decoder);
  CHECK_POINTER(position);
  if (*position > capacity) return false;
  Section& instructions = decoder->instructions;
  if (instructions.position == instructions.length) return true;
  if (capacity > 0) CHECK_POINTER(out);
  // Target addresses count from the position at entry, not from out[0]: entered with 50, address
  // source_size + 0 is out[50].
  Step step{decoder, out, capacity, *position, *position};
  bool ok = true;
  while (ok && instructions.position < instructions.length) {
    // instructions refers to the decoder's own section, so the sizes and RUN bytes that Execute
    // reads move this same position and the loop resumes at the next opcode.
    const uint8_t opcode = instructions.bytes[instructions.position++];
    InstructionStruct first{}, second{};
    ok = CodeTable_GetEntry(decoder->table, opcode, 0, &first) && CodeTable_GetEntry(decoder->table, opcode, 1, &second) &&
         Execute(step, first) && Execute(step, second);
  }
  *position = step.position;
  return ok;
}

bool VCDiffDecoder_SetSourceWindowPieceIndex(VCDiffDecoder* decoder, int index) {
  Self(decoder)->source_piece_index = index;
  return true;
}

int VCDiffDecoder_GetSourceWindowPieceIndex(VCDiffDecoder* decoder) { return Self(decoder)->source_piece_index; }

bool VCDiffDecoder_SetSourceWindowPieceCount(VCDiffDecoder* decoder, int count) {
  Self(decoder)->source_piece_count = count;
  return true;
}

int VCDiffDecoder_GetSourceWindowPieceCount(VCDiffDecoder* decoder) { return Self(decoder)->source_piece_count; }
