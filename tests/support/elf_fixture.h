// Small ELF files built in memory for the tests of the program-file readers:
// an ELF header, an optional PT_LOAD program header, named sections and the
// section-name table, in either class and byte order.
#pragma once

#include <string>
#include <vector>

namespace test {

struct ElfSection {
  std::string name;
  std::string contents;
  // Inside the one PT_LOAD segment (as SHF_ALLOC sections are).
  bool loaded = false;
};

struct ElfOptions {
  bool wide = true;         // ELFCLASS64, else ELFCLASS32
  bool big_endian = false;  // ELFDATA2MSB, else ELFDATA2LSB
};

// The file's bytes: header, program header, section contents in order, the
// name table, then the section headers (a null one first).
std::string MakeElf(const std::vector<ElfSection>& sections, ElfOptions options = {});

// An appended signature record as the ELF reader finds it ("~Module signature
// appended~\n" layout) around `cms` (any bytes).
std::string AppendElfSignature(const std::string& elf, const std::string& cms);

}  // namespace test
