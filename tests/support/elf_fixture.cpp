// Builds small ELF files for tests.
#include "tests/support/elf_fixture.h"

#include <cstdint>

namespace test {
namespace {

// Appends integers to a caller's string in one byte order. It keeps only the pointer, so the
// string must outlive it, and other code may append to the same string between calls.
class Writer {
 public:
  Writer(std::string* out, bool big_endian) : out_(out), big_(big_endian) {}
  void Put(uint64_t value, int size) {
    for (int i = 0; i < size; ++i) {
      // Value 3 in 2 bytes: big-endian shifts by 8, then 0, and gives 00 03; little-endian shifts
      // by 0, then 8, and gives 03 00.
      const int shift = big_ ? (size - 1 - i) * 8 : i * 8;
      out_->push_back(char((value >> shift) & 0xff));
    }
  }
  void Word(uint64_t value, bool wide) { Put(value, wide ? 8 : 4); }

 private:
  std::string* out_;
  bool big_;
};

}  // namespace

std::string MakeElf(const std::vector<ElfSection>& sections, ElfOptions options) {
  const bool wide = options.wide;
  const size_t header_size = wide ? 64 : 52;
  const size_t program_size = wide ? 56 : 32;
  const size_t section_size = wide ? 64 : 40;
  // Starts with a NUL so that offset 0 is the empty name, which the null section header uses.
  std::string names(1, '\0');
  std::vector<size_t> name_offsets;
  for (const ElfSection& section : sections) {
    name_offsets.push_back(names.size());
    names += section.name + '\0';
  }
  const size_t shstrtab_name = names.size();
  names += std::string(".shstrtab") + '\0';

  std::vector<size_t> offsets;
  // Offsets are worked out before any byte is written, as the ELF header already holds that of the
  // section table. In a 64-bit file the first contents start at 64 + 56 = 120.
  size_t at = header_size + program_size;
  size_t load_start = 0, load_end = 0;
  for (const ElfSection& section : sections) {
    offsets.push_back(at);
    if (section.loaded) {
      // An end of 0 means no loaded section yet, since real offsets lie past the headers. An
      // unloaded section between two loaded ones falls inside the segment too.
      if (load_end == 0) load_start = at;
      load_end = at + section.contents.size();
    }
    at += section.contents.size();
  }
  const size_t names_at = at;
  const size_t table_at = names_at + names.size();
  // Adds the null header and .shstrtab, which comes last and so has index count - 1.
  const uint16_t count = uint16_t(sections.size() + 2);

  std::string out;
  Writer w(&out, options.big_endian);
  // Split in two because \x7fE would be read as one hex escape.
  out += "\x7f" "ELF";
  out.push_back(wide ? 2 : 1);
  out.push_back(options.big_endian ? 2 : 1);
  out.push_back(1);
  out.append(9, '\0');
  w.Put(3, 2);                  // e_type ET_DYN
  w.Put(wide ? 62 : 3, 2);      // e_machine
  w.Put(1, 4);                  // e_version
  w.Word(0, wide);              // e_entry
  w.Word(header_size, wide);    // e_phoff
  w.Word(table_at, wide);       // e_shoff
  w.Put(0, 4);                  // e_flags
  w.Put(header_size, 2);        // e_ehsize
  w.Put(program_size, 2);       // e_phentsize
  w.Put(1, 2);                  // e_phnum
  w.Put(section_size, 2);       // e_shentsize
  w.Put(count, 2);              // e_shnum
  w.Put(count - 1, 2);          // e_shstrndx

  // One PT_LOAD over the loaded sections (or an empty one at 0).
  w.Put(1, 4);
  // p_flags follows p_type in the 64-bit layout but p_memsz in the 32-bit one.
  if (wide) w.Put(5, 4);
  w.Word(load_start, wide);
  w.Word(0, wide);
  w.Word(0, wide);
  w.Word(load_end - load_start, wide);
  w.Word(load_end - load_start, wide);
  if (!wide) w.Put(5, 4);
  w.Word(0x1000, wide);

  for (const ElfSection& section : sections) out += section.contents;
  out += names;

  auto header = [&](size_t name, uint32_t type, uint64_t flags, size_t offset, size_t size) {
    w.Put(name, 4);
    w.Put(type, 4);
    w.Word(flags, wide);
    w.Word(0, wide);  // sh_addr
    w.Word(offset, wide);
    w.Word(size, wide);
    w.Put(0, 4);  // sh_link
    w.Put(0, 4);  // sh_info
    w.Word(1, wide);
    w.Word(0, wide);
  };
  header(0, 0, 0, 0, 0);
  for (size_t i = 0; i < sections.size(); ++i)
    header(name_offsets[i], 1, sections[i].loaded ? 2 : 0, offsets[i], sections[i].contents.size());
  header(shstrtab_name, 3, 0, names_at, names.size());
  return out;
}

std::string AppendElfSignature(const std::string& elf, const std::string& cms) {
  std::string out = elf + cms;
  const uint32_t size = uint32_t(cms.size());
  // The size fills the last four bytes, high byte first: 300 becomes 0, 0, 1, 44.
  const char record[12] = {0, 0, 2, 0, 0, 0, 0, 0, char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
  out.append(record, sizeof record);
  out += "~Module signature appended~\n";
  return out;
}

}  // namespace test
