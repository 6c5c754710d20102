// Test-side tools for delta windows: the base-128 integer writer, the RFC
// 3284 default code table built the way section 5.6 describes it, and a
// converter from the delta files of the xdelta3 tool (RFC 3284 files with
// the default code table, no secondary compression, no checksums) into our
// reduced windows, one per window of the file. All but ScopedDecoder are
// independent of the decoder under test; shared by the unit tests and the
// benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/runtime/core-class.h"
#include "core/streams/vcdiff.h"

namespace test::vcdiff {

// Owns one decoder.
class ScopedDecoder {
 public:
  ScopedDecoder() : decoder_(VCDiffDecoder_Create()) {}
  ~ScopedDecoder() { Class_Release(reinterpret_cast<void**>(&decoder_)); }
  VCDiffDecoder* get() const { return decoder_; }

 private:
  VCDiffDecoder* decoder_;
};

// RFC 3284 section 2: base-128 digits, most significant first.
inline void PutVarint(std::vector<uint8_t>& out, uint64_t value) {
  uint8_t digits[10];
  int n = 0;
  do {
    digits[n++] = uint8_t(value & 0x7f);
    value >>= 7;
  } while (value != 0);
  while (n > 0) {
    --n;
    out.push_back(uint8_t(digits[n] | (n > 0 ? 0x80 : 0)));
  }
}

enum Type : uint8_t { kNoop = 0, kAdd = 1, kRun = 2, kCopy = 3 };

struct Instruction {
  uint8_t type = kNoop;
  int size = 0;
  int mode = 0;
  bool operator==(const Instruction&) const = default;
};

struct Entry {
  Instruction first, second;
};

// The default code table, in the order of RFC 3284 section 5.6.
inline std::vector<Entry> DefaultTable() {
  std::vector<Entry> table;
  table.push_back({{kRun, 0, 0}, {}});
  for (int size = 0; size <= 17; ++size) table.push_back({{kAdd, size, 0}, {}});
  for (int mode = 0; mode <= 8; ++mode) {
    table.push_back({{kCopy, 0, mode}, {}});
    for (int size = 4; size <= 18; ++size) table.push_back({{kCopy, size, mode}, {}});
  }
  for (int mode = 0; mode <= 5; ++mode)
    for (int add = 1; add <= 4; ++add)
      for (int copy = 4; copy <= 6; ++copy) table.push_back({{kAdd, add, 0}, {kCopy, copy, mode}});
  for (int mode = 6; mode <= 8; ++mode)
    for (int add = 1; add <= 4; ++add) table.push_back({{kAdd, add, 0}, {kCopy, 4, mode}});
  for (int mode = 0; mode <= 8; ++mode) table.push_back({{kCopy, 4, mode}, {kAdd, 1, 0}});
  return table;
}

// One converted window and where its source segment lies in the source file.
struct Window {
  std::vector<uint8_t> bytes;
  uint64_t source_size = 0;
  uint64_t source_position = 0;
  uint64_t target_size = 0;
};

// What the converted windows hold, to see which paths a delta exercises.
struct Stats {
  int copies[9] = {};
  int runs = 0;
  int adds = 0;
  int windows = 0;
};

class Converter {
 public:
  // Piece fields written into every window when `with_pieces` is set.
  bool with_pieces = false;
  int piece_index = 0;
  int piece_count = 0;

  // False with a reason for what the reduced format cannot carry.
  bool Convert(const std::vector<uint8_t>& file, std::vector<Window>* windows, Stats* stats, std::string* error) {
    bytes_ = &file;
    at_ = 0;
    error_ = error;
    const uint8_t magic[4] = {0xd6, 0xc3, 0xc4, 0x00};
    for (uint8_t m : magic)
      if (!Byte() || last_ != m) return Fail("no VCDIFF magic");
    if (!Byte()) return Fail("no header indicator");
    const uint8_t header = last_;
    if (header & 0x01) return Fail("secondary compression");
    if (header & 0x02) return Fail("custom code table");
    if (header & 0x04) {
      uint64_t length = 0;
      if (!Varint(&length) || !Skip(length)) return Fail("truncated application header");
    }
    const std::vector<Entry> table = DefaultTable();
    while (at_ < file.size()) {
      Window window;
      if (!ConvertWindow(table, &window, stats)) return false;
      windows->push_back(std::move(window));
      ++stats->windows;
    }
    return true;
  }

 private:
  bool Fail(const char* why) {
    *error_ = std::string(why) + " at byte " + std::to_string(at_);
    return false;
  }
  bool Byte() {
    if (at_ >= bytes_->size()) return false;
    last_ = (*bytes_)[at_++];
    return true;
  }
  bool Skip(uint64_t n) {
    if (n > bytes_->size() - at_) return false;
    at_ += n;
    return true;
  }
  bool Varint(uint64_t* value) {
    *value = 0;
    for (int n = 0; n < 10; ++n) {
      if (!Byte()) return false;
      *value = (*value << 7) | (last_ & 0x7f);
      if ((last_ & 0x80) == 0) return true;
    }
    return false;
  }
  // A varint of a section, copied raw into `out`.
  static bool CopyVarint(const uint8_t*& p, const uint8_t* end, std::vector<uint8_t>& out, uint64_t* value) {
    *value = 0;
    while (p < end) {
      const uint8_t b = *p++;
      out.push_back(b);
      *value = (*value << 7) | (b & 0x7f);
      if ((b & 0x80) == 0) return true;
    }
    return false;
  }

  bool ConvertWindow(const std::vector<Entry>& table, Window* window, Stats* stats) {
    if (!Byte()) return Fail("no window indicator");
    const uint8_t indicator = last_;
    if (indicator & 0x02) return Fail("VCD_TARGET window");
    if (indicator & 0x01) {
      if (!Varint(&window->source_size) || !Varint(&window->source_position)) return Fail("truncated source");
    }
    uint64_t delta_length = 0, data_length = 0, instructions_length = 0, addresses_length = 0;
    if (!Varint(&delta_length) || !Varint(&window->target_size) || !Byte()) return Fail("truncated window");
    if (last_ != 0) return Fail("compressed sections");
    if (!Varint(&data_length) || !Varint(&instructions_length) || !Varint(&addresses_length))
      return Fail("truncated section lengths");
    if ((indicator & 0x04) && !Skip(4)) return Fail("truncated checksum");
    const uint8_t* data = bytes_->data() + at_;
    if (!Skip(data_length)) return Fail("truncated data");
    const uint8_t* instructions = bytes_->data() + at_;
    if (!Skip(instructions_length)) return Fail("truncated instructions");
    const uint8_t* addresses = bytes_->data() + at_;
    if (!Skip(addresses_length)) return Fail("truncated addresses");

    // Walk the instructions; every RUN's byte moves from the data section
    // to the instructions, right after the RUN's size.
    std::vector<uint8_t> new_data, new_instructions;
    const uint8_t* d = data;
    const uint8_t* d_end = data + data_length;
    const uint8_t* p = instructions;
    const uint8_t* p_end = instructions + instructions_length;
    while (p < p_end) {
      const uint8_t opcode = *p++;
      new_instructions.push_back(opcode);
      for (const Instruction& in : {table[opcode].first, table[opcode].second}) {
        if (in.type == kNoop) continue;
        uint64_t size = uint64_t(in.size);
        if (size == 0 && !CopyVarint(p, p_end, new_instructions, &size)) return Fail("truncated size");
        if (in.type == kCopy) {
          ++stats->copies[in.mode];
          continue;
        }
        const uint64_t take = in.type == kRun ? 1 : size;
        if (take > uint64_t(d_end - d)) return Fail("data section too short");
        if (in.type == kRun) {
          new_instructions.push_back(*d);
          ++stats->runs;
        } else {
          new_data.insert(new_data.end(), d, d + take);
          ++stats->adds;
        }
        d += take;
      }
    }
    std::vector<uint8_t>& out = window->bytes;
    out.push_back(with_pieces ? 0x08 : 0x00);
    PutVarint(out, window->source_size);
    PutVarint(out, window->source_position);
    PutVarint(out, window->target_size);
    PutVarint(out, 0);
    PutVarint(out, new_data.size());
    PutVarint(out, new_instructions.size());
    PutVarint(out, addresses_length);
    if (with_pieces) {
      PutVarint(out, uint64_t(piece_index));
      PutVarint(out, uint64_t(piece_count));
    }
    out.insert(out.end(), new_data.begin(), new_data.end());
    out.insert(out.end(), new_instructions.begin(), new_instructions.end());
    out.insert(out.end(), addresses, addresses + addresses_length);
    return true;
  }

  const std::vector<uint8_t>* bytes_ = nullptr;
  size_t at_ = 0;
  uint8_t last_ = 0;
  std::string* error_ = nullptr;
};

}  // namespace test::vcdiff
