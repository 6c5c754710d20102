// The minidump format as its owner documents it (MINIDUMP_HEADER and the
// stream records), with the Linux stream types and the ELF CodeView record
// that debuggers read from Linux dumps.
#include "host/linux/minidump-writer-internal.h"

#include <cpuid.h>
#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

namespace host::crash {
namespace {

// On this little-endian machine the value lands in the file as the bytes 4d 44 4d 50, which spell
// the tag in reading order.
constexpr uint32_t kSignature = 0x504d444d;  // "MDMP"
constexpr uint32_t kVersion = 0xa793;
constexpr uint32_t kThreadListStream = 3;
constexpr uint32_t kModuleListStream = 4;
constexpr uint32_t kMemoryListStream = 5;
constexpr uint32_t kExceptionStream = 6;
constexpr uint32_t kSystemInfoStream = 7;
constexpr uint32_t kMiscInfoStream = 15;
constexpr uint32_t kLinuxProcStatusStream = 0x47670004;
constexpr uint32_t kLinuxMapsStream = 0x47670009;
constexpr uint16_t kArchitectureAmd64 = 9;
constexpr uint32_t kPlatformLinux = 0x8201;
constexpr uint32_t kContextAmd64 = 0x00100000;
// Control, integer, segments and floating point.
constexpr uint32_t kContextFull = kContextAmd64 | 0x1 | 0x2 | 0x4 | 0x8;
constexpr uint32_t kCvSignatureElf = 0x4270454c;  // "BpEL"
// Tells the reader that process_id in MiscInfo is filled. The time fields there stay zero and get
// no flag of their own.
constexpr uint32_t kMiscProcessId = 1;
// Caps each thread's share of the dump: a hundred threads add at most 6.25 MiB of stacks.
constexpr size_t kStackLimit = 64 * 1024;
// ReadMemory masks addresses with kPage - 1, so this must stay a power of two.
constexpr uint64_t kPage = 4096;
// Bytes on either side of the faulting instruction.
constexpr uint64_t kCodeAround = 128;

#pragma pack(push, 4)
// Size and file offset of a piece already appended. An offset counts from the first byte of the
// dump, where the header lies.
struct Location {
  uint32_t size;
  uint32_t rva;
};
struct MemoryDescriptor {
  uint64_t start;
  Location memory;
};
struct Header {
  uint32_t signature, version, stream_count, directory_rva, checksum, time_stamp;
  uint64_t flags;
};
struct Directory {
  uint32_t type;
  Location location;
};
struct SystemInfo {
  uint16_t architecture, level, revision;
  uint8_t processors, product_type;
  uint32_t major, minor, build, platform, csd_version_rva;
  uint16_t suite_mask, reserved;
  uint32_t vendor[3], version_information, feature_information, amd_extended_features;
};
struct Thread {
  uint32_t id, suspend_count, priority_class, priority;
  uint64_t teb;
  MemoryDescriptor stack;
  Location context;
};
struct FixedFileInfo {
  uint32_t fields[13];
};
// The four-byte packing matters here: reserved0 starts at offset 92, which natural alignment would
// move to 96, making the record 112 bytes instead of 108. ModuleList copies these records back to
// back, so a wrong size would shift each one after the first.
struct Module {
  uint64_t base;
  uint32_t size, checksum, time_stamp, name_rva;
  FixedFileInfo version;
  Location cv_record, misc_record;
  uint64_t reserved0, reserved1;
};
struct Exception {
  uint32_t thread_id, alignment;
  uint32_t code, flags;
  uint64_t record, address;
  uint32_t parameter_count, unused;
  uint64_t information[15];
  Location context;
};
struct MiscInfo {
  uint32_t size, flags, process_id, create_time, user_time, kernel_time;
};
// The register block as a debugger expects it, field for field. Registers that neither
// ContextFromSignal nor ContextFromPtrace fills, such as the debug registers, stay zero.
struct Context {
  uint64_t home[6];
  uint32_t context_flags, mx_csr;
  uint16_t cs, ds, es, fs, gs, ss;
  uint32_t eflags;
  uint64_t dr0, dr1, dr2, dr3, dr6, dr7;
  uint64_t rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi, r8, r9, r10, r11, r12, r13, r14, r15;
  uint64_t rip;
  uint8_t float_save[512];
  uint8_t vector_registers[26 * 16];
  uint64_t vector_control, debug_control, last_branch_to_rip, last_branch_from_rip, last_exception_to_rip,
      last_exception_from_rip;
};
#pragma pack(pop)
// The structs are copied into the dump as raw bytes, so a changed field or packing must fail the
// build here rather than produce a dump that readers misparse.
static_assert(sizeof(Header) == 32);
static_assert(sizeof(Directory) == 12);
static_assert(sizeof(SystemInfo) == 56);
static_assert(sizeof(Thread) == 48);
static_assert(sizeof(Module) == 108);
static_assert(sizeof(Exception) == 168);
static_assert(sizeof(MiscInfo) == 24);
static_assert(sizeof(Context) == 1232);
static_assert(offsetof(Context, rip) == 248);

// The dump under construction: every piece is appended 8-byte aligned and
// addressed by its offset.
class Writer {
 public:
  // Pads with zeros to the next multiple of 8 and returns the offset after the padding: with 13
  // bytes held, (13 + 7) & ~7 gives 16. The bytes may be reallocated, so callers keep offsets and
  // no pointers into them.
  uint32_t Append(const void* data, size_t size) {
    bytes_.resize((bytes_.size() + 7) & ~size_t{7});
    const auto rva = static_cast<uint32_t>(bytes_.size());
    const auto* begin = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), begin, begin + size);
    return rva;
  }
  template <typename T>
  Location AppendRecord(const T& record) {
    return {static_cast<uint32_t>(sizeof(T)), Append(&record, sizeof(T))};
  }
  // A MINIDUMP_STRING: byte length, UTF-16LE text, a terminating zero.
  uint32_t AppendString(const std::string& text) {
    // The first four bytes are held back for the length, which is known once the text is widened.
    std::vector<uint8_t> record(4);
    for (unsigned char c : text) {
      // Paths are bytes; anything outside ASCII is kept as the Latin-1
      // code unit rather than dropped.
      record.push_back(c);
      record.push_back(0);
    }
    // The length leaves out the terminator: "/a" gives 4, though the whole record takes 4 + 4 + 2
    // = 10 bytes.
    const uint32_t length = static_cast<uint32_t>(record.size() - 4);
    std::memcpy(record.data(), &length, 4);
    record.push_back(0);
    record.push_back(0);
    return Append(record.data(), record.size());
  }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

struct Mapping {
  uint64_t start = 0, end = 0, offset = 0;
  std::string permissions, path;
};

// Reads until end of file or an error instead of asking for the size first, because /proc files
// report no useful size. A file that can't be opened gives an empty text, which the callers treat
// as no mappings or an empty stream.
std::string ReadText(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[8192];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
  close(fd);
  return text;
}

std::vector<Mapping> ParseMaps(const std::string& text) {
  std::vector<Mapping> maps;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    Mapping mapping;
    char permissions[8] = {};
    int path_at = 0;
    unsigned long long start = 0, end = 0, offset = 0;
    // The four converted fields are what sscanf counts; the device and inode are skipped, and %n
    // records where the path begins without adding to the count. The permissions buffer holds the
    // seven characters allowed plus the terminator.
    if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %*s %*s %n", &start, &end, permissions, &offset, &path_at) < 4)
      continue;
    mapping.start = start;
    mapping.end = end;
    mapping.offset = offset;
    mapping.permissions = permissions;
    // Taking the rest of the line keeps a path with spaces whole. For an anonymous mapping the
    // position may equal the line's length, and substr then gives an empty path.
    if (path_at > 0 && static_cast<size_t>(path_at) <= line.size()) mapping.path = line.substr(path_at);
    maps.push_back(mapping);
  }
  return maps;
}

// The end address is exclusive, so an address on the border belongs to the upper mapping. The
// result points into `maps` and holds only while that vector is unchanged.
const Mapping* MappingAt(const std::vector<Mapping>& maps, uint64_t address) {
  for (const Mapping& mapping : maps)
    if (address >= mapping.start && address < mapping.end) return &mapping;
  return nullptr;
}

// Reads [start, start + size) of the process page by page, leaving out
// unreadable pages at the front (the guard page under an overflowed stack)
// and stopping at the first unreadable page after readable ones.
std::vector<uint8_t> ReadMemory(pid_t pid, uint64_t start, uint64_t size, uint64_t* read_start) {
  // The result is one unbroken run that begins at `*read_start`. When nothing can be read it is
  // empty and `*read_start` has moved on to the end of the range.
  std::vector<uint8_t> bytes;
  *read_start = start;
  uint64_t at = start;
  const uint64_t end = start + size;
  while (at < end) {
    // Cuts the read at the next page border, so one unreadable page can't spoil its neighbours.
    // From 0x1f80 the first chunk is 0x2000 - 0x1f80 = 128 bytes, and later ones are whole pages
    // up to the end.
    const uint64_t chunk = std::min(end, (at & ~(kPage - 1)) + kPage) - at;
    std::vector<uint8_t> page(chunk);
    iovec local{page.data(), chunk};
    iovec remote{reinterpret_cast<void*>(at), chunk};
    const ssize_t got = process_vm_readv(pid, &local, 1, &remote, 1, 0);
    if (got <= 0) {
      // A gap after readable bytes must end the run: bytes from beyond it would be stored under
      // wrong addresses.
      if (!bytes.empty()) break;
      at += chunk;
      *read_start = at;
      continue;
    }
    bytes.insert(bytes.end(), page.begin(), page.begin() + got);
    if (static_cast<uint64_t>(got) < chunk) break;
    at += chunk;
  }
  return bytes;
}

// The stack to dump for a stack pointer: from just below it (the red zone)
// up to 64 KiB, within its mapping; for a pointer that ran off its stack
// (into no mapping, or into the guard page), the mapping just above it.
void StackRange(const std::vector<Mapping>& maps, uint64_t sp, uint64_t* start, uint64_t* size) {
  // A stack pointer smaller than the red zone would wrap around to a huge address, so it starts
  // from 0 instead.
  uint64_t low = sp > kRedZone ? sp - kRedZone : 0;
  const Mapping* mapping = MappingAt(maps, sp);
  // A thread's guard page is a mapping without access of its own.
  if (mapping == nullptr || mapping->permissions.empty() || mapping->permissions[0] != 'r') {
    // The search begins at the end of the guard page, or at the pointer itself when it lies in no
    // mapping. With sp 0x7000f100 in a guard page 0x7000f000-0x70010000 and an 8 MiB stack above
    // it, the result is start 0x70010000 and size 0x10000.
    const uint64_t above = mapping != nullptr ? mapping->end : sp;
    mapping = nullptr;
    for (const Mapping& candidate : maps)
      if (candidate.start >= above && (mapping == nullptr || candidate.start < mapping->start)) mapping = &candidate;
    // Nothing lies above the pointer, or the maps could not be read. Size 0 makes ReadMemory
    // return no bytes, which lets the faulting thread fall back on the record's stack copy.
    if (mapping == nullptr) {
      *start = low;
      *size = 0;
      return;
    }
    low = mapping->start;
  }
  // When the pointer sits near the bottom of its mapping, the red zone would reach into the
  // mapping below; the range then starts at the mapping's first byte.
  low = std::max(low, mapping->start);
  *start = low;
  *size = std::min<uint64_t>(kStackLimit, mapping->end - low);
}

// One thread's registers and stack copy. stack[0] is the byte at address stack_start, so the two
// must be set together.
struct ThreadState {
  int tid = 0;
  Context context{};
  std::vector<uint8_t> stack;
  uint64_t stack_start = 0;
};

// Zeroes the bytes of `state`'s stack copy that lie in [start, end).
void ZeroRange(ThreadState& state, uint64_t start, uint64_t end) {
  // Clips the range to the copy and keeps the copy's size, so the remaining bytes still match
  // their addresses. For a copy of 0x1000-0x3000 and a range of 0x2f00-0x3400, the last 256 bytes
  // are cleared. A range that is empty or lies elsewhere changes nothing.
  const uint64_t copy_end = state.stack_start + state.stack.size();
  const uint64_t from = std::max(start, state.stack_start);
  const uint64_t to = std::min(end, copy_end);
  if (from >= to) return;
  std::fill(state.stack.begin() + static_cast<long>(from - state.stack_start),
            state.stack.begin() + static_cast<long>(to - state.stack_start), 0);
}

// Rebuilds the registers at the moment of the fault from the signal context. That context carries
// no ds or es, so these stay zero.
void ContextFromSignal(const CrashRecord& record, Context* out) {
  const greg_t* g = record.context.uc_mcontext.gregs;
  Context& c = *out;
  c.context_flags = kContextFull;
  c.rax = g[REG_RAX], c.rcx = g[REG_RCX], c.rdx = g[REG_RDX], c.rbx = g[REG_RBX];
  c.rsp = g[REG_RSP], c.rbp = g[REG_RBP], c.rsi = g[REG_RSI], c.rdi = g[REG_RDI];
  c.r8 = g[REG_R8], c.r9 = g[REG_R9], c.r10 = g[REG_R10], c.r11 = g[REG_R11];
  c.r12 = g[REG_R12], c.r13 = g[REG_R13], c.r14 = g[REG_R14], c.r15 = g[REG_R15];
  c.rip = g[REG_RIP];
  c.eflags = static_cast<uint32_t>(g[REG_EFL]);
  // cs, gs, fs and ss in 16-bit fields, low to high.
  const auto segments = static_cast<uint64_t>(g[REG_CSGSFS]);
  c.cs = static_cast<uint16_t>(segments);
  c.gs = static_cast<uint16_t>(segments >> 16);
  c.fs = static_cast<uint16_t>(segments >> 32);
  c.ss = static_cast<uint16_t>(segments >> 48);
  // fpstate is a 512-byte FXSAVE image, in which MXCSR sits at offset 24. The dump wants that
  // register twice: inside the image and in its own field.
  if (record.has_fpstate) {
    std::memcpy(c.float_save, record.fpstate, sizeof c.float_save);
    std::memcpy(&c.mx_csr, record.fpstate + 24, 4);
  }
}

// Fills the same record from a stopped thread's registers. Without floating point state float_save
// and mx_csr stay zero while the general registers are still good.
void ContextFromPtrace(const user_regs_struct& r, const user_fpregs_struct& fp, bool has_fp, Context* out) {
  Context& c = *out;
  c.context_flags = kContextFull;
  c.rax = r.rax, c.rcx = r.rcx, c.rdx = r.rdx, c.rbx = r.rbx, c.rsp = r.rsp, c.rbp = r.rbp, c.rsi = r.rsi;
  c.rdi = r.rdi, c.r8 = r.r8, c.r9 = r.r9, c.r10 = r.r10, c.r11 = r.r11, c.r12 = r.r12, c.r13 = r.r13;
  c.r14 = r.r14, c.r15 = r.r15, c.rip = r.rip;
  c.eflags = static_cast<uint32_t>(r.eflags);
  c.cs = static_cast<uint16_t>(r.cs), c.ds = static_cast<uint16_t>(r.ds), c.es = static_cast<uint16_t>(r.es);
  c.fs = static_cast<uint16_t>(r.fs), c.gs = static_cast<uint16_t>(r.gs), c.ss = static_cast<uint16_t>(r.ss);
  if (has_fp) {
    static_assert(sizeof(fp) == 512);
    std::memcpy(c.float_save, &fp, sizeof c.float_save);
    c.mx_csr = fp.mxcsr;
  }
}

// Lists the numeric entries of the task directory, which leaves out "." and "..", and sorts them
// so that the dump's thread order doesn't depend on readdir. An unreadable directory gives no ids,
// and the dump then holds the faulting thread alone.
std::vector<int> ThreadIds(pid_t pid) {
  std::vector<int> ids;
  DIR* directory = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (directory == nullptr) return ids;
  while (const dirent* entry = readdir(directory))
    if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') ids.push_back(std::atoi(entry->d_name));
  closedir(directory);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Seizes and stops a thread; false when ptrace refuses it.
bool Seize(int tid) {
  // PTRACE_SEIZE attaches without stopping the thread, so a separate interrupt has to follow. If
  // that fails the thread is detached again, because the caller detaches just those threads for
  // which this returned true.
  if (ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) return false;
  if (ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0) {
    ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
    return false;
  }
  int status = 0;
  // Registers can be read only once the thread has really stopped, so this waits for the stop and
  // retries when a signal cuts the wait short. __WALL covers threads whatever way they were
  // cloned.
  while (waitpid(tid, &status, __WALL) < 0 && errno == EINTR) {
  }
  return true;
}

// The GNU build id of an ELF file, from its note segments.
std::vector<uint8_t> BuildId(const std::string& path) {
  // Stays empty for a file that can't be opened, isn't 64-bit ELF or carries no build id; the
  // module is then listed without a CodeView record.
  std::vector<uint8_t> id;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return id;
  Elf64_Ehdr header;
  if (pread(fd, &header, sizeof header, 0) == sizeof header && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
      header.e_ident[EI_CLASS] == ELFCLASS64 && header.e_phentsize == sizeof(Elf64_Phdr)) {
    // Program headers are read one at a time at a stride of sizeof(Elf64_Phdr), which is why
    // e_phentsize was checked to match. The loop ends at the first build id found.
    for (int i = 0; i < header.e_phnum && id.empty(); ++i) {
      Elf64_Phdr program;
      if (pread(fd, &program, sizeof program, static_cast<off_t>(header.e_phoff + i * sizeof program)) !=
          sizeof program)
        break;
      // The size comes from the file, so segments above 1 MiB are passed over before a buffer of
      // that size is allocated.
      if (program.p_type != PT_NOTE || program.p_filesz > (1u << 20)) continue;
      std::vector<uint8_t> notes(program.p_filesz);
      if (pread(fd, notes.data(), notes.size(), static_cast<off_t>(program.p_offset)) !=
          static_cast<ssize_t>(notes.size()))
        continue;
      size_t at = 0;
      while (at + sizeof(Elf64_Nhdr) <= notes.size()) {
        Elf64_Nhdr note;
        std::memcpy(&note, notes.data() + at, sizeof note);
        const size_t name_at = at + sizeof note;
        // Name and descriptor are each padded to 4 bytes. For a note at 0 with a 4-byte name and a
        // 20-byte id, the name is at 12, the id at 16 and the next note at 36.
        const size_t desc_at = name_at + ((note.n_namesz + 3) & ~3u);
        const size_t next = desc_at + ((note.n_descsz + 3) & ~3u);
        if (next > notes.size()) break;
        // The name length of 4 counts the terminating zero, so the comparison covers "GNU" and its
        // terminator.
        if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
            std::memcmp(notes.data() + name_at, "GNU", 4) == 0) {
          id.assign(notes.begin() + static_cast<long>(desc_at),
                    notes.begin() + static_cast<long>(desc_at + note.n_descsz));
          break;
        }
        at = next;
      }
    }
  }
  close(fd);
  return id;
}

bool IsElfFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char magic[SELFMAG] = {};
  const bool elf = pread(fd, magic, SELFMAG, 0) == SELFMAG && std::memcmp(magic, ELFMAG, SELFMAG) == 0;
  close(fd);
  return elf;
}

Location ModuleList(Writer& writer, const std::vector<Mapping>& maps) {
  std::vector<Module> modules;
  for (size_t i = 0; i < maps.size(); ++i) {
    const Mapping& first = maps[i];
    // A module starts where a file is mapped from its beginning. The leading slash rules out
    // anonymous mappings and kernel names in brackets, and the ELF check rules out mapped data
    // files.
    if (first.offset != 0 || first.path.empty() || first.path[0] != '/' || !IsElfFile(first.path)) continue;
    // The object's mappings follow its first one; anonymous ones (its
    // .bss) may lie between them.
    uint64_t end = first.end;
    for (size_t j = i + 1; j < maps.size(); ++j) {
      if (maps[j].path == first.path) {
        // Another mapping of the same file from offset 0 begins a module of its own, which the
        // outer loop picks up when it gets there.
        if (maps[j].offset == 0) break;
        // The end moves only on a mapping of the same file. With the file at 0x1000-0x2000 and
        // 0x2000-0x5000 and an anonymous mapping up to 0x6000, the end stays at 0x5000 and the
        // size is 0x4000.
        end = maps[j].end;
      } else if (!maps[j].path.empty()) {
        break;
      }
    }
    Module module{};
    module.base = first.start;
    module.size = static_cast<uint32_t>(end - first.start);
    module.name_rva = writer.AppendString(first.path);
    const std::vector<uint8_t> id = BuildId(first.path);
    // The record is the four-byte signature followed directly by the id, so a 20-byte id makes 24
    // bytes. Without an id, cv_record stays at size 0 and offset 0.
    if (!id.empty()) {
      std::vector<uint8_t> record(4);
      std::memcpy(record.data(), &kCvSignatureElf, 4);
      record.insert(record.end(), id.begin(), id.end());
      module.cv_record = {static_cast<uint32_t>(record.size()), writer.Append(record.data(), record.size())};
    }
    modules.push_back(module);
  }
  // The list is a 32-bit count followed by the records without a gap. The names and ids were
  // appended before it, so the records already hold their final offsets.
  std::vector<uint8_t> list(4);
  const auto count = static_cast<uint32_t>(modules.size());
  std::memcpy(list.data(), &count, 4);
  const auto* raw = reinterpret_cast<const uint8_t*>(modules.data());
  list.insert(list.end(), raw, raw + modules.size() * sizeof(Module));
  return {static_cast<uint32_t>(list.size()), writer.Append(list.data(), list.size())};
}

Location SystemInfoStream(Writer& writer) {
  SystemInfo info{};
  info.architecture = kArchitectureAmd64;
  info.platform = kPlatformLinux;
  // The field is one byte wide, so larger machines report 255; a failed sysconf returns -1, which
  // becomes 1.
  info.processors = static_cast<uint8_t>(std::clamp<long>(sysconf(_SC_NPROCESSORS_ONLN), 1, 255));
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(0, &eax, &ebx, &ecx, &edx)) {
    // CPUID returns the vendor text in the order ebx, edx, ecx.
    info.vendor[0] = ebx, info.vendor[1] = edx, info.vendor[2] = ecx;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
      info.version_information = eax;
      info.feature_information = edx;
      // The extended family counts only when the base family is 15. For eax 0x00a20f12 the level
      // is 15 + 10 = 25, and the revision, model bits above stepping, is 0x0102.
      const unsigned family = (eax >> 8) & 0xf;
      info.level = static_cast<uint16_t>(family == 0xf ? family + ((eax >> 20) & 0xff) : family);
      info.revision = static_cast<uint16_t>(((eax >> 4) & 0xf) << 8 | (eax & 0xf));
    }
  }
  utsname names{};
  std::string description;
  if (uname(&names) == 0) {
    unsigned major = 0, minor = 0, build = 0;
    // Reads the leading numbers and stops at the first other text: "5.15.0-91-generic" gives 5, 15
    // and 0. Parts that don't match stay zero.
    std::sscanf(names.release, "%u.%u.%u", &major, &minor, &build);
    info.major = major, info.minor = minor, info.build = build;
    description = std::string(names.sysname) + " " + names.release + " " + names.version + " " + names.machine;
  }
  info.csd_version_rva = writer.AppendString(description);
  return writer.AppendRecord(info);
}

// The text goes in as raw bytes without a terminator; its length is in the directory entry.
Location TextStream(Writer& writer, const std::string& text) {
  return {static_cast<uint32_t>(text.size()), writer.Append(text.data(), text.size())};
}

}  // namespace

bool Minidump_Write(pid_t pid, const CrashRecord& record, std::vector<uint8_t>* dump, bool* ptraced) {
  const std::string proc = "/proc/" + std::to_string(pid);
  const std::string maps_text = ReadText(proc + "/maps");
  const std::string status_text = ReadText(proc + "/status");
  const std::vector<Mapping> maps = ParseMaps(maps_text);

  // Seize every thread first, so none moves while the dump is taken.
  std::vector<int> seized;
  for (int tid : ThreadIds(pid))
    if (Seize(tid)) seized.push_back(tid);
  *ptraced = !seized.empty();

  std::vector<ThreadState> threads;
  ThreadState crashed;
  crashed.tid = record.tid;
  ContextFromSignal(record, &crashed.context);
  // The faulting thread goes first, whether or not it could be seized. The stack fallback and the
  // code bytes below rely on finding it at threads[0].
  threads.push_back(crashed);
  for (int tid : seized) {
    // The faulting thread is waiting inside the signal handler, so ptrace would show the handler's
    // registers. Its context from the record shows the fault itself.
    if (tid == record.tid) continue;
    ThreadState state;
    state.tid = tid;
    user_regs_struct regs{};
    user_fpregs_struct fp{};
    // A thread whose registers can't be read is left out of the dump but stays in `seized`, so it
    // is still detached at the end.
    if (ptrace(PTRACE_GETREGS, tid, nullptr, &regs) != 0) continue;
    const bool has_fp = ptrace(PTRACE_GETFPREGS, tid, nullptr, &fp) == 0;
    ContextFromPtrace(regs, fp, has_fp, &state.context);
    threads.push_back(state);
  }
  for (ThreadState& state : threads) {
    uint64_t start = 0, size = 0;
    StackRange(maps, state.context.rsp, &start, &size);
    state.stack = ReadMemory(pid, start, size, &state.stack_start);
  }
  // Without ptrace (and so without process_vm_readv) the signal handler's
  // copy is the faulting thread's stack.
  if (threads[0].stack.empty() && record.stack_size > 0) {
    // The length is capped at kStackCopySize, the room the record's copy has.
    threads[0].stack.assign(record.stack, record.stack + std::min<size_t>(record.stack_size, kStackCopySize));
    threads[0].stack_start = record.stack_start;
  }
  // The command line and the environment sit at the top of the main
  // thread's stack: the copy keeps the frames and loses those strings.
  for (ThreadState& state : threads) {
    // This runs after both ways of filling a stack, so the record's own copy is cleared as well as
    // one read from the process.
    ZeroRange(state, record.arguments_start, record.arguments_end);
    ZeroRange(state, record.environment_start, record.environment_end);
  }
  uint64_t code_start = 0;
  const uint64_t rip = threads[0].context.rip;
  // Asks for 256 bytes centred on rip, starting from 0 when rip is 128 or less. After a jump to
  // address 0 nothing is readable there, and the code entry is left out of the memory list.
  std::vector<uint8_t> code = ReadMemory(pid, rip > kCodeAround ? rip - kCodeAround : 0, 2 * kCodeAround, &code_start);

  Writer writer;
  Header header{};
  // Reserves offset 0 for the header with zeros. The real one needs the stream count and the
  // directory's offset, which are known only after the last append.
  writer.Append(&header, sizeof header);
  std::vector<Directory> directory;

  std::vector<MemoryDescriptor> memory;
  std::vector<Thread> thread_records;
  Location crashed_context{};
  for (const ThreadState& state : threads) {
    Thread thread{};
    thread.id = static_cast<uint32_t>(state.tid);
    thread.context = writer.AppendRecord(state.context);
    // The exception record points at the same context bytes as the thread's entry, so they are
    // stored once.
    if (state.tid == record.tid) crashed_context = thread.context;
    thread.stack.start = state.stack_start;
    thread.stack.memory = {static_cast<uint32_t>(state.stack.size()),
                           writer.Append(state.stack.data(), state.stack.size())};
    // The memory list reuses the thread's descriptor, so both lists refer to one copy of the
    // stack.
    memory.push_back(thread.stack);
    thread_records.push_back(thread);
  }
  if (!code.empty()) memory.push_back({code_start, {static_cast<uint32_t>(code.size()), writer.Append(code.data(), code.size())}});

  // Builds a count followed by the records, as ModuleList does. The items must be packed structs,
  // since their bytes are copied as they lie in memory.
  const auto list_of = [&writer](const auto& items) {
    std::vector<uint8_t> list(4);
    const auto count = static_cast<uint32_t>(items.size());
    std::memcpy(list.data(), &count, 4);
    const auto* raw = reinterpret_cast<const uint8_t*>(items.data());
    list.insert(list.end(), raw, raw + items.size() * sizeof(items[0]));
    return Location{static_cast<uint32_t>(list.size()), writer.Append(list.data(), list.size())};
  };
  directory.push_back({kSystemInfoStream, SystemInfoStream(writer)});
  directory.push_back({kThreadListStream, list_of(thread_records)});
  directory.push_back({kModuleListStream, ModuleList(writer, maps)});
  directory.push_back({kMemoryListStream, list_of(memory)});

  Exception exception{};
  exception.thread_id = static_cast<uint32_t>(record.tid);
  exception.code = static_cast<uint32_t>(record.signal);
  exception.flags = static_cast<uint32_t>(record.info.si_code);
  // The signal's si_code takes the place of the exception flags. The address below is the one the
  // signal reports, which for a bad memory access is the data address; the instruction's own
  // address is in the context.
  exception.address = reinterpret_cast<uint64_t>(record.info.si_addr);
  exception.context = crashed_context;
  directory.push_back({kExceptionStream, writer.AppendRecord(exception)});
  MiscInfo misc{sizeof(MiscInfo), kMiscProcessId, static_cast<uint32_t>(pid), 0, 0, 0};
  directory.push_back({kMiscInfoStream, writer.AppendRecord(misc)});
  directory.push_back({kLinuxProcStatusStream, TextStream(writer, status_text)});
  directory.push_back({kLinuxMapsStream, TextStream(writer, maps_text)});

  header.signature = kSignature;
  header.version = kVersion;
  header.stream_count = static_cast<uint32_t>(directory.size());
  // The directory goes in after the streams because its entries hold their offsets. Its eight
  // entries of 12 bytes take 96 bytes.
  header.directory_rva = writer.Append(directory.data(), directory.size() * sizeof(Directory));
  header.time_stamp = static_cast<uint32_t>(time(nullptr));
  // Overwrites the reserved header. The data pointer is taken only now, as an earlier one could
  // have been left behind by a reallocation.
  std::memcpy(writer.bytes().data(), &header, sizeof header);

  // Detaching lets the threads run again, so it waits until their registers and memory have been
  // copied.
  for (int tid : seized) ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
  *dump = std::move(writer.bytes());
  return true;
}

}  // namespace host::crash
