/*
 * Holds the VCDIFF instruction code table, which turns an opcode byte into up to two instructions
 * of type, size and address mode. A created table is empty and refuses lookups until
 * CodeTable_InitDefault copies the constant default rows into it; CodeTable_GetEntry then hands
 * out copies of single instructions. Each table has its own rows and is reference counted through
 * its class header.
 */
#include <cstdint>
#include <new>

#include "core/core.h"
#include "core/runtime/core-class.h"
#include "core/streams/vcdiff.h"

// The header comes first because the class check and Class_Release are given the address of the
// table itself.
struct CodeTable {
  ClassStruct header;
  // The number of valid rows, 0 until the table is filled. The 256 opcodes of the default table
  // would not fit in a uint8_t.
  uint16_t count;
  // Indexed by opcode, then by 0 for the instruction carried out first and 1 for the second.
  InstructionStruct entries[kCodeTableEntries][2];
};

namespace {

// One row of the default table in compact form. The largest size is 18 and the largest mode 8, so
// int8_t is enough. Size 0 on an instruction other than a no-op means that the real size follows
// separately in the instruction data; a mode matters only for a COPY.
struct DefaultEntry {
  uint8_t first_type;
  int8_t first_size;
  int8_t first_mode;
  uint8_t second_type;
  int8_t second_size;
  int8_t second_mode;
};

// Short names for the rows below, whose positions can be computed. A lone COPY in mode m starts at
// 19 + 16 * m with size 0, and size s from 4 to 18 follows at s - 3 further: mode 2, size 6 is 19
// + 32 + 3 = 54. ADD a with COPY c in modes 0 to 5 is at 163 + 12 * m + 3 * (a - 1) + (c - 4):
// mode 1, ADD 2, COPY 5 is 163 + 12 + 3 + 1 = 179. COPY 4 with ADD 1 is at 247 + m.
constexpr uint8_t N = kVCDiffNoop;
constexpr uint8_t A = kVCDiffAdd;
constexpr uint8_t R = kVCDiffRun;
constexpr uint8_t C = kVCDiffCopy;

// RFC 3284 section 5.6: {type, size, mode} of the first and of the second
// instruction, four opcodes a line. RUN 0; ADD sizes 0, 1..17; per COPY mode
// 0..8 sizes 0, 4..18; ADD 1..4 with COPY 4..6 in modes 0..5; ADD 1..4 with
// COPY 4 in modes 6..8; COPY 4 in modes 0..8 with ADD 1.
constexpr DefaultEntry kDefaultTable[kCodeTableEntries] = {
    /*   0 */ {R, 0, 0, N, 0, 0}, {A, 0, 0, N, 0, 0}, {A, 1, 0, N, 0, 0}, {A, 2, 0, N, 0, 0},
    /*   4 */ {A, 3, 0, N, 0, 0}, {A, 4, 0, N, 0, 0}, {A, 5, 0, N, 0, 0}, {A, 6, 0, N, 0, 0},
    /*   8 */ {A, 7, 0, N, 0, 0}, {A, 8, 0, N, 0, 0}, {A, 9, 0, N, 0, 0}, {A, 10, 0, N, 0, 0},
    /*  12 */ {A, 11, 0, N, 0, 0}, {A, 12, 0, N, 0, 0}, {A, 13, 0, N, 0, 0}, {A, 14, 0, N, 0, 0},
    /*  16 */ {A, 15, 0, N, 0, 0}, {A, 16, 0, N, 0, 0}, {A, 17, 0, N, 0, 0}, {C, 0, 0, N, 0, 0},
    /*  20 */ {C, 4, 0, N, 0, 0}, {C, 5, 0, N, 0, 0}, {C, 6, 0, N, 0, 0}, {C, 7, 0, N, 0, 0},
    /*  24 */ {C, 8, 0, N, 0, 0}, {C, 9, 0, N, 0, 0}, {C, 10, 0, N, 0, 0}, {C, 11, 0, N, 0, 0},
    /*  28 */ {C, 12, 0, N, 0, 0}, {C, 13, 0, N, 0, 0}, {C, 14, 0, N, 0, 0}, {C, 15, 0, N, 0, 0},
    /*  32 */ {C, 16, 0, N, 0, 0}, {C, 17, 0, N, 0, 0}, {C, 18, 0, N, 0, 0}, {C, 0, 1, N, 0, 0},
    /*  36 */ {C, 4, 1, N, 0, 0}, {C, 5, 1, N, 0, 0}, {C, 6, 1, N, 0, 0}, {C, 7, 1, N, 0, 0},
    /*  40 */ {C, 8, 1, N, 0, 0}, {C, 9, 1, N, 0, 0}, {C, 10, 1, N, 0, 0}, {C, 11, 1, N, 0, 0},
    /*  44 */ {C, 12, 1, N, 0, 0}, {C, 13, 1, N, 0, 0}, {C, 14, 1, N, 0, 0}, {C, 15, 1, N, 0, 0},
    /*  48 */ {C, 16, 1, N, 0, 0}, {C, 17, 1, N, 0, 0}, {C, 18, 1, N, 0, 0}, {C, 0, 2, N, 0, 0},
    /*  52 */ {C, 4, 2, N, 0, 0}, {C, 5, 2, N, 0, 0}, {C, 6, 2, N, 0, 0}, {C, 7, 2, N, 0, 0},
    /*  56 */ {C, 8, 2, N, 0, 0}, {C, 9, 2, N, 0, 0}, {C, 10, 2, N, 0, 0}, {C, 11, 2, N, 0, 0},
    /*  60 */ {C, 12, 2, N, 0, 0}, {C, 13, 2, N, 0, 0}, {C, 14, 2, N, 0, 0}, {C, 15, 2, N, 0, 0},
    /*  64 */ {C, 16, 2, N, 0, 0}, {C, 17, 2, N, 0, 0}, {C, 18, 2, N, 0, 0}, {C, 0, 3, N, 0, 0},
    /*  68 */ {C, 4, 3, N, 0, 0}, {C, 5, 3, N, 0, 0}, {C, 6, 3, N, 0, 0}, {C, 7, 3, N, 0, 0},
    /*  72 */ {C, 8, 3, N, 0, 0}, {C, 9, 3, N, 0, 0}, {C, 10, 3, N, 0, 0}, {C, 11, 3, N, 0, 0},
    /*  76 */ {C, 12, 3, N, 0, 0}, {C, 13, 3, N, 0, 0}, {C, 14, 3, N, 0, 0}, {C, 15, 3, N, 0, 0},
    /*  80 */ {C, 16, 3, N, 0, 0}, {C, 17, 3, N, 0, 0}, {C, 18, 3, N, 0, 0}, {C, 0, 4, N, 0, 0},
    /*  84 */ {C, 4, 4, N, 0, 0}, {C, 5, 4, N, 0, 0}, {C, 6, 4, N, 0, 0}, {C, 7, 4, N, 0, 0},
    /*  88 */ {C, 8, 4, N, 0, 0}, {C, 9, 4, N, 0, 0}, {C, 10, 4, N, 0, 0}, {C, 11, 4, N, 0, 0},
    /*  92 */ {C, 12, 4, N, 0, 0}, {C, 13, 4, N, 0, 0}, {C, 14, 4, N, 0, 0}, {C, 15, 4, N, 0, 0},
    /*  96 */ {C, 16, 4, N, 0, 0}, {C, 17, 4, N, 0, 0}, {C, 18, 4, N, 0, 0}, {C, 0, 5, N, 0, 0},
    /* 100 */ {C, 4, 5, N, 0, 0}, {C, 5, 5, N, 0, 0}, {C, 6, 5, N, 0, 0}, {C, 7, 5, N, 0, 0},
    /* 104 */ {C, 8, 5, N, 0, 0}, {C, 9, 5, N, 0, 0}, {C, 10, 5, N, 0, 0}, {C, 11, 5, N, 0, 0},
    /* 108 */ {C, 12, 5, N, 0, 0}, {C, 13, 5, N, 0, 0}, {C, 14, 5, N, 0, 0}, {C, 15, 5, N, 0, 0},
    /* 112 */ {C, 16, 5, N, 0, 0}, {C, 17, 5, N, 0, 0}, {C, 18, 5, N, 0, 0}, {C, 0, 6, N, 0, 0},
    /* 116 */ {C, 4, 6, N, 0, 0}, {C, 5, 6, N, 0, 0}, {C, 6, 6, N, 0, 0}, {C, 7, 6, N, 0, 0},
    /* 120 */ {C, 8, 6, N, 0, 0}, {C, 9, 6, N, 0, 0}, {C, 10, 6, N, 0, 0}, {C, 11, 6, N, 0, 0},
    /* 124 */ {C, 12, 6, N, 0, 0}, {C, 13, 6, N, 0, 0}, {C, 14, 6, N, 0, 0}, {C, 15, 6, N, 0, 0},
    /* 128 */ {C, 16, 6, N, 0, 0}, {C, 17, 6, N, 0, 0}, {C, 18, 6, N, 0, 0}, {C, 0, 7, N, 0, 0},
    /* 132 */ {C, 4, 7, N, 0, 0}, {C, 5, 7, N, 0, 0}, {C, 6, 7, N, 0, 0}, {C, 7, 7, N, 0, 0},
    /* 136 */ {C, 8, 7, N, 0, 0}, {C, 9, 7, N, 0, 0}, {C, 10, 7, N, 0, 0}, {C, 11, 7, N, 0, 0},
    /* 140 */ {C, 12, 7, N, 0, 0}, {C, 13, 7, N, 0, 0}, {C, 14, 7, N, 0, 0}, {C, 15, 7, N, 0, 0},
    /* 144 */ {C, 16, 7, N, 0, 0}, {C, 17, 7, N, 0, 0}, {C, 18, 7, N, 0, 0}, {C, 0, 8, N, 0, 0},
    /* 148 */ {C, 4, 8, N, 0, 0}, {C, 5, 8, N, 0, 0}, {C, 6, 8, N, 0, 0}, {C, 7, 8, N, 0, 0},
    /* 152 */ {C, 8, 8, N, 0, 0}, {C, 9, 8, N, 0, 0}, {C, 10, 8, N, 0, 0}, {C, 11, 8, N, 0, 0},
    /* 156 */ {C, 12, 8, N, 0, 0}, {C, 13, 8, N, 0, 0}, {C, 14, 8, N, 0, 0}, {C, 15, 8, N, 0, 0},
    /* 160 */ {C, 16, 8, N, 0, 0}, {C, 17, 8, N, 0, 0}, {C, 18, 8, N, 0, 0}, {A, 1, 0, C, 4, 0},
    /* 164 */ {A, 1, 0, C, 5, 0}, {A, 1, 0, C, 6, 0}, {A, 2, 0, C, 4, 0}, {A, 2, 0, C, 5, 0},
    /* 168 */ {A, 2, 0, C, 6, 0}, {A, 3, 0, C, 4, 0}, {A, 3, 0, C, 5, 0}, {A, 3, 0, C, 6, 0},
    /* 172 */ {A, 4, 0, C, 4, 0}, {A, 4, 0, C, 5, 0}, {A, 4, 0, C, 6, 0}, {A, 1, 0, C, 4, 1},
    /* 176 */ {A, 1, 0, C, 5, 1}, {A, 1, 0, C, 6, 1}, {A, 2, 0, C, 4, 1}, {A, 2, 0, C, 5, 1},
    /* 180 */ {A, 2, 0, C, 6, 1}, {A, 3, 0, C, 4, 1}, {A, 3, 0, C, 5, 1}, {A, 3, 0, C, 6, 1},
    /* 184 */ {A, 4, 0, C, 4, 1}, {A, 4, 0, C, 5, 1}, {A, 4, 0, C, 6, 1}, {A, 1, 0, C, 4, 2},
    /* 188 */ {A, 1, 0, C, 5, 2}, {A, 1, 0, C, 6, 2}, {A, 2, 0, C, 4, 2}, {A, 2, 0, C, 5, 2},
    /* 192 */ {A, 2, 0, C, 6, 2}, {A, 3, 0, C, 4, 2}, {A, 3, 0, C, 5, 2}, {A, 3, 0, C, 6, 2},
    /* 196 */ {A, 4, 0, C, 4, 2}, {A, 4, 0, C, 5, 2}, {A, 4, 0, C, 6, 2}, {A, 1, 0, C, 4, 3},
    /* 200 */ {A, 1, 0, C, 5, 3}, {A, 1, 0, C, 6, 3}, {A, 2, 0, C, 4, 3}, {A, 2, 0, C, 5, 3},
    /* 204 */ {A, 2, 0, C, 6, 3}, {A, 3, 0, C, 4, 3}, {A, 3, 0, C, 5, 3}, {A, 3, 0, C, 6, 3},
    /* 208 */ {A, 4, 0, C, 4, 3}, {A, 4, 0, C, 5, 3}, {A, 4, 0, C, 6, 3}, {A, 1, 0, C, 4, 4},
    /* 212 */ {A, 1, 0, C, 5, 4}, {A, 1, 0, C, 6, 4}, {A, 2, 0, C, 4, 4}, {A, 2, 0, C, 5, 4},
    /* 216 */ {A, 2, 0, C, 6, 4}, {A, 3, 0, C, 4, 4}, {A, 3, 0, C, 5, 4}, {A, 3, 0, C, 6, 4},
    /* 220 */ {A, 4, 0, C, 4, 4}, {A, 4, 0, C, 5, 4}, {A, 4, 0, C, 6, 4}, {A, 1, 0, C, 4, 5},
    /* 224 */ {A, 1, 0, C, 5, 5}, {A, 1, 0, C, 6, 5}, {A, 2, 0, C, 4, 5}, {A, 2, 0, C, 5, 5},
    /* 228 */ {A, 2, 0, C, 6, 5}, {A, 3, 0, C, 4, 5}, {A, 3, 0, C, 5, 5}, {A, 3, 0, C, 6, 5},
    /* 232 */ {A, 4, 0, C, 4, 5}, {A, 4, 0, C, 5, 5}, {A, 4, 0, C, 6, 5}, {A, 1, 0, C, 4, 6},
    /* 236 */ {A, 2, 0, C, 4, 6}, {A, 3, 0, C, 4, 6}, {A, 4, 0, C, 4, 6}, {A, 1, 0, C, 4, 7},
    /* 240 */ {A, 2, 0, C, 4, 7}, {A, 3, 0, C, 4, 7}, {A, 4, 0, C, 4, 7}, {A, 1, 0, C, 4, 8},
    /* 244 */ {A, 2, 0, C, 4, 8}, {A, 3, 0, C, 4, 8}, {A, 4, 0, C, 4, 8}, {C, 4, 0, A, 1, 0},
    /* 248 */ {C, 4, 1, A, 1, 0}, {C, 4, 2, A, 1, 0}, {C, 4, 3, A, 1, 0}, {C, 4, 4, A, 1, 0},
    /* 252 */ {C, 4, 5, A, 1, 0}, {C, 4, 6, A, 1, 0}, {C, 4, 7, A, 1, 0}, {C, 4, 8, A, 1, 0},
};

// Returns its argument after the tag check, so that a check and a use fit in one expression.
CodeTable* Self(CodeTable* table) {
  CHECK_CLASS(table, kCodeTableClassTag);
  return table;
}

// The function stored in the class header for destroying a table. The tag is checked before the
// memory is given back, and the location is cleared so that it does not keep a dangling pointer.
bool CodeTable_DeleteInt(void** location) {
  CodeTable* table = Self(static_cast<CodeTable*>(*location));
  MEMORY_FREE(table);
  *location = nullptr;
  return true;
}

}  // namespace

CodeTable* CodeTable_Create() {
  // The zero fill is what makes a new table empty: count starts at 0 without being set.
  auto* table = static_cast<CodeTable*>(MEMORY_ALLOC(sizeof(CodeTable), kMemoryZeroFill));
  // Only the header is constructed in place; the rows stay zero bytes until they are filled.
  new (&table->header) ClassStruct(kCodeTableClassTag, CodeTable_DeleteInt);
  return table;
}

// Gives up one reference; the table lives on while others are held. The address of the pointer is
// checked before the pointer is read through it.
void CodeTable_Delete(CodeTable** table) {
  CHECK_POINTER(table);
  Self(*table);
  Class_Release(reinterpret_cast<void**>(table));
}

// Fills all rows from the constant table and can be called again, which writes the same contents.
// It must run before the first lookup.
bool CodeTable_InitDefault(CodeTable* table) {
  Self(table);
  for (int opcode = 0; opcode < kCodeTableEntries; ++opcode) {
    const DefaultEntry& e = kDefaultTable[opcode];
    // The values are assigned by position, so their order here must match the fields of
    // InstructionStruct: type, size, mode.
    table->entries[opcode][0] = {e.first_type, e.first_size, e.first_mode};
    table->entries[opcode][1] = {e.second_type, e.second_size, e.second_mode};
  }
  // Set after the rows are in place, since count is what opens them to CodeTable_GetEntry.
  table->count = kCodeTableEntries;
  return true;
}

// Gives 0 for a table that has not been filled, which lets a caller tell it from a ready one.
bool CodeTable_GetSize(CodeTable* table, int* count) {
  Self(table);
  CHECK_POINTER(count);
  *count = table->count;
  return true;
}

// Copies one half of a row to the caller, so later changes to the copy do not reach the table.
// Opcode 163 gives ADD of 1 byte for which 0 and COPY of 4 bytes in mode 0 for which 1.
bool CodeTable_GetEntry(CodeTable* table, int opcode, int which, InstructionStruct* instruction) {
  Self(table);
  CHECK_POINTER(instruction);
  // The test is against count, not the array size, so an unfilled table refuses each opcode. On
  // false, instruction is left untouched. A row with a single instruction still answers true for
  // which 1 and delivers a no-op, which the caller has to skip.
  if (opcode < 0 || opcode >= table->count || which < 0 || which > 1) return false;
  *instruction = table->entries[opcode][which];
  return true;
}
