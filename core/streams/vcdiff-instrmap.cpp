/*
 * Inverts a code table into two arrays, so that the opcode for an instruction, or for a pair of
 * them, is found by index instead of a search. InstructionMap_Init sizes both arrays from the
 * largest sizes in the table and fills them in two passes, the second relying on the first.
 * Lookups chain the same way: LookupFirst yields an opcode that LookupSecond takes as its first
 * index. FirstSlot and SecondSlot do the index arithmetic and bounds tests for filling and lookup
 * alike.
 */
#include <algorithm>
#include <cstdint>
#include <new>

#include "core/core.h"
#include "core/runtime/core-class.h"
#include "core/streams/vcdiff.h"

struct InstructionMap {
  ClassStruct header;
  int rows;  // num_inst_and_modes: last mode + 5
  // first[row][size]: rows x first_sizes opcodes.
  int16_t* first;
  int first_sizes;
  // second[first opcode][row][size]: 256 x rows x second_sizes opcodes.
  int16_t* second;
  int second_sizes;
};

namespace {

// Opcode 0 is valid, so an empty slot needs a value outside 0 to 255, which a signed 16-bit slot
// can hold.
constexpr int16_t kNoOpcode = -1;

InstructionMap* Self(InstructionMap* map) {
  CHECK_CLASS(map, kInstructionMapClassTag);
  return map;
}

void FreeMaps(InstructionMap* map) {
  MEMORY_FREE(map->first);
  MEMORY_FREE(map->second);
  // Null maps make both slot functions return null, so lookups fail until Init has run.
  map->first = map->second = nullptr;
  map->rows = map->first_sizes = map->second_sizes = 0;
}

bool InstructionMap_DeleteInt(void** location) {
  InstructionMap* map = Self(static_cast<InstructionMap*>(*location));
  FreeMaps(map);
  MEMORY_FREE(map);
  *location = nullptr;
  return true;
}

int16_t* NewSlots(int count) {
  auto* slots = static_cast<int16_t*>(MEMORY_ALLOC(sizeof(int16_t) * count, 0));
  std::fill(slots, slots + count, kNoOpcode);
  return slots;
}

// The row of an instruction: its type plus its mode (COPY rows 3 + mode).
int Row(uint8_t type, int mode) { return type + (type == kVCDiffCopy ? mode : 0); }

// The slot of (row, size) in the first map, or null outside it.
int16_t* FirstSlot(InstructionMap* map, uint8_t type, int size, int mode) {
  const int row = Row(type, mode);
  if (map->first == nullptr || row < 0 || row >= map->rows || size < 0 || size >= map->first_sizes) return nullptr;
  // With first_sizes 19, a COPY of size 4 in mode 0 has row 3 and index 3 * 19 + 4 = 61.
  return &map->first[row * map->first_sizes + size];
}

int16_t* SecondSlot(InstructionMap* map, int first_opcode, uint8_t type, int size, int mode) {
  const int row = Row(type, mode);
  if (map->second == nullptr || first_opcode < 0 || first_opcode >= kCodeTableEntries || row < 0 ||
      row >= map->rows || size < 0 || size >= map->second_sizes)
    return nullptr;
  return &map->second[(first_opcode * map->rows + row) * map->second_sizes + size];
}

void Claim(int16_t* slot, int opcode) {
  // A taken slot is left alone, so going through the opcodes upwards keeps the lowest.
  if (slot != nullptr && *slot == kNoOpcode) *slot = static_cast<int16_t>(opcode);
}

}  // namespace

InstructionMap* InstructionMap_Create() {
  auto* map = static_cast<InstructionMap*>(MEMORY_ALLOC(sizeof(InstructionMap), kMemoryZeroFill));
  new (&map->header) ClassStruct(kInstructionMapClassTag, InstructionMap_DeleteInt);
  return map;
}

void InstructionMap_Delete(InstructionMap** map) {
  CHECK_POINTER(map);
  Self(*map);
  Class_Release(reinterpret_cast<void**>(map));
}

bool InstructionMap_Init(InstructionMap* map, CodeTable* table, int last_mode) {
  Self(map);
  CHECK_ASSERT(last_mode >= 0, "Invalid last mode (%d)", last_mode);
  FreeMaps(map);
  int count = 0;
  CodeTable_GetSize(table, &count);
  struct Pair {
    InstructionStruct first, second;
  };
  auto entry = [table](int opcode) {
    Pair pair{};
    CodeTable_GetEntry(table, opcode, 0, &pair.first);
    CodeTable_GetEntry(table, opcode, 1, &pair.second);
    return pair;
  };
  // Starting at 0 guarantees a column for size 0, the instructions whose size is given separately.
  int largest_first = 0, largest_second = 0;
  for (int opcode = 0; opcode < count; ++opcode) {
    const Pair pair = entry(opcode);
    largest_first = std::max<int>(largest_first, pair.first.size);
    largest_second = std::max<int>(largest_second, pair.second.size);
  }
  // Last mode 8 gives 13 rows; the highest COPY row is 3 + 8 = 11, so every mode up to last_mode
  // fits.
  map->rows = last_mode + 5;
  map->first_sizes = largest_first + 1;
  map->second_sizes = largest_second + 1;
  map->first = NewSlots(map->rows * map->first_sizes);
  map->second = NewSlots(kCodeTableEntries * map->rows * map->second_sizes);
  // Single instructions: the lowest opcode of each (row, size) wins.
  for (int opcode = 0; opcode < count; ++opcode) {
    const Pair p = entry(opcode);
    if (p.second.type == kVCDiffNoop)
      Claim(FirstSlot(map, p.first.type, p.first.size, p.first.mode), opcode);
    else if (p.first.type == kVCDiffNoop)
      Claim(FirstSlot(map, p.second.type, p.second.size, p.second.mode), opcode);
  }
  // Pairs, under the opcode of their first instruction alone.
  for (int opcode = 0; opcode < count; ++opcode) {
    // Needs the finished first map, since a single instruction may have a higher opcode than the
    // pair. If opcode 2 is ADD of 1 and opcode 163 is that ADD followed by COPY of 4 in mode 0,
    // second[2][3][4] becomes 163.
    const Pair p = entry(opcode);
    if (p.first.type == kVCDiffNoop || p.second.type == kVCDiffNoop) continue;
    const int16_t* first = FirstSlot(map, p.first.type, p.first.size, p.first.mode);
    // LookupSecond needs a first opcode, so a pair whose first instruction has none of its own
    // could not be found and is left out.
    if (first == nullptr || *first == kNoOpcode) continue;
    Claim(SecondSlot(map, *first, p.second.type, p.second.size, p.second.mode), opcode);
  }
  return true;
}

bool InstructionMap_LookupFirst(InstructionMap* map, uint8_t type, int size, int mode, int* opcode) {
  Self(map);
  CHECK_POINTER(opcode);
  const int16_t* slot = FirstSlot(map, type, size, mode);
  if (slot == nullptr || *slot == kNoOpcode) return false;
  *opcode = *slot;
  return true;
}

bool InstructionMap_LookupSecond(InstructionMap* map, int first_opcode, uint8_t type, int size, int mode,
                                 int* opcode) {
  Self(map);
  CHECK_POINTER(opcode);
  const int16_t* slot = SecondSlot(map, first_opcode, type, size, mode);
  if (slot == nullptr || *slot == kNoOpcode) return false;
  *opcode = *slot;
  return true;
}
