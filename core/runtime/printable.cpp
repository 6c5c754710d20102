// Per-object log prefixes and verbose levels, and tracked instance ids.
#include "core/runtime/log-internal.h"
#include "core/runtime/printable.h"

#include <atomic>
#include <optional>
#include <string>
#include <type_traits>

#include "core/core.h"
#include "core/runtime/log.h"
#include "core/text/str.h"

namespace core {

// Splits log messages into lines, puts the object's prefix before each and hands the result to the
// parent, which adds its own in front; the object without a parent writes to the process log.
// Names, suffixes and parents are kept as bare pointers, so they must outlive the object. The
// layout check lets the tracker functions take a Trackable's address as that of its id.
static_assert(std::is_standard_layout_v<Trackable>, "a Trackable starts with its id");

Printable::Printable(const char* name, const Printable* parent)
    : verbose_(-1), name_(name != nullptr ? name : ""), suffix_(nullptr), parent_(parent) {
  String_Guid(id_, sizeof id_);
}

// A cached -1 means not asked yet, so setting -1 makes the next call ask the log again. Threads
// racing here may both ask; the last store stays.
int Printable::GetVerboseLevel() const {
  std::atomic_ref<int> verbose(verbose_);
  int level = verbose.load(std::memory_order_relaxed);
  if (level == -1) {
    const std::optional<int> found = core::Log().GetVerboseLevel(name_);
    level = found && *found >= 0 ? *found : -2;
    verbose.exchange(level, std::memory_order_relaxed);
  }
  return level;
}

void Printable::SetVerboseLevel(int level) {
  std::atomic_ref<int>(verbose_).exchange(level, std::memory_order_relaxed);
}

void Printable::VLog(Severity severity, int indent, fmt::string_view format, fmt::format_args args) const {
  // The id is cut to eight characters, and the empty last argument is padded to the indent: 2
  // gives eight spaces.
  const std::string prefix =
      fmt::format("{}.{:.8}{}{} - {:{}}", name_, id_, suffix_ != nullptr ? "." : "",
                  suffix_ != nullptr ? suffix_ : "", "", 4 * indent);
  const std::string message = fmt::vformat(format, args);
  size_t start = 0;
  while (start < message.size()) {
    const size_t end = message.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      WriteLine(severity, prefix, std::string_view(message).substr(start));
      break;
    }
    WriteLine(severity, prefix, std::string_view(message).substr(start, end - start));
    // For "a\r\nb" the break is at 1 and the next line starts at 3; "\n\r" counts as two breaks.
    start = end + (message.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
}

void Printable::WriteLine(Severity severity, std::string_view prefix, std::string_view line) const {
  std::string text;
  text.reserve(prefix.size() + line.size());
  text.append(prefix).append(line);
  // An object that is its own parent counts as the root, otherwise this would recurse without end.
  if (parent_ != nullptr && parent_ != this) {
    // Passed as an argument, so braces in the text are not parsed as a format again.
    parent_->VLog(severity, 0, "{}", fmt::make_format_args(text));
    return;
  }
  Log_PrintInt(static_cast<int>(severity), __FILE__, __LINE__, 0, "%s", text.c_str());
}

Trackable::Trackable() { String_Guid(id_, sizeof id_); }

bool Trackable::Track() { return g_track_instance(this); }

bool Trackable::Untrack() { return g_untrack_instance(this); }

void* MemoryTrackable::operator new(size_t size) {
  if (size == 0) {
    DEBUG_ABORT("Assertion failed (%s) SIZE(%zu) too small to hold TYPE(%s)",
                "size_t((sizeof(char) * (count))) >= sizeof(char)", size, "char");
  }
  // File and line are the same for every object; only the return address tells which code asked
  // for the block.
  return Memory_AllocInt(size, 0, __FILE__, __LINE__, __builtin_return_address(0));
}

void MemoryTrackable::operator delete(void* block) { Memory_FreeInt(block, __FILE__, __LINE__); }

}  // namespace core
