// The process log: levels, verbose items, file placement, caching until an error, and its facade.
#include "core/files/path-fs.h"
#include "core/platform/platform-descriptor.h"
#include "core/runtime/debug.h"
#include "core/runtime/log-internal.h"
#include "core/runtime/log.h"
#include "core/runtime/log-file.h"
#include "core/runtime/log-last-error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "core/runtime/cmdline.h"
#include "core/core.h"
#include "core/platform/platform-file.h"
#include "core/platform/platform-init.h"
#include "core/platform/platform-thread.h"
#include "core/text/str-printf.h"
#include "core/text/str.h"
#include "core/runtime/time.h"

// Builds each line in the calling thread and, under one lock, hands it to the console, the log
// file or an in-memory cache. VPrint and Write first let SwitchTargetLocked choose where file
// lines go, then EmitLocked adds the prefixes and delivers. The file is opened lazily: naming only
// marks the name as changed, FilenameLocked closes the old file and builds the new name, and
// WriteFileLocked opens it for the next line. The debug flags are read again for each line, so a
// changed flag counts from the next one. The Log_ functions at the end forward to a single shared
// instance.
const char* const kLogLevels[4] = {"ERROR", "WARNING", "INFO", "DEBUG"};

namespace {

constexpr int kOpenTries = 10;
constexpr int kOpenRetryMilliseconds = 100;
constexpr size_t kCacheLimit = 10239;
constexpr int kMaxIndent = 512;
// Any negative level reads as "not verbose" in GetVerboseLevel, so this must stay below 0, the
// lowest level an item can be given.
constexpr int kVerboseNone = -2;
constexpr int kVerboseMax = 0x7ffffffe;
// The log names the machine, the session and the command line: its owner's
// alone, whatever the creation mask.
constexpr int kLogFileMode = 0600;

bool HasLevelName(int level) { return level >= kLogLevelError && level <= kLogLevelDebug; }

std::string LevelPrefix(int level) {
  return HasLevelName(level) ? std::string(kLogLevels[level]) + " - " : std::string();
}

// The message text of the calling thread, kept between lines. The main
// thread's thread-local objects go before the static ones, whose destructors
// may still log: once the text is gone (the flag has no destructor, so it
// stays readable), the caller's own text stands in.
struct ThreadMessage {
  std::string text;
  ~ThreadMessage();
};
thread_local bool t_message_gone = false;
thread_local ThreadMessage t_message;
ThreadMessage::~ThreadMessage() { t_message_gone = true; }

// "T%X " of the calling thread, formatted once per thread into storage
// that no destructor takes away.
std::string_view ThreadPrefix() {
  // A 32-bit id has at most 8 hex digits, so the "T", the digits, the space and the terminator
  // need at most 11 of these bytes.
  thread_local char text[16] = {};
  thread_local int length = 0;
  if (length == 0) {
    length = std::snprintf(text, sizeof text, "T%X ", static_cast<unsigned>(Platform_ThreadGetCurrentId()));
  }
  return std::string_view(text, size_t(length));
}

const std::string& ProcessPrefix() {
  static const std::string prefix = String_Print("[%d] ", static_cast<int>(getpid()));
  return prefix;
}

// Where the extension of the last path component starts (npos: none).
size_t ExtensionStart(const std::string& path) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string::npos;
  return dot;
}

struct tm LocalDate(double now) {
  struct tm local = {};
  Time_ConvertUnixToLocalTm(static_cast<int64_t>(now), &local);
  return local;
}

bool SameDate(const struct tm& a, const struct tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday;
}

}  // namespace

namespace core {
namespace impl {

Log::~Log() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  CloseFileLocked();
}

void Log::Reset() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  CloseFileLocked();
  // Init keeps a level that is already set, so only this value lets the next Init choose its
  // default again.
  level_ = kLogLevelNone;
  open_tries_ = kOpenTries;
  last_time_ = -1;
  timestamp_.clear();
  date_text_.assign(1, '.');  // (a text literal here trips GCC 12's -Wrestrict)
  date_ = {};
  console_ = false;
  base_name_.clear();
  process_label_.clear();
  file_name_.clear();
  cache_.clear();
  last_error_.clear();
  verbose_items_.clear();
  verbose_cache_.clear();
  target_ = Target::kFile;
  name_changed_ = true;
}

void Log::Init(const char* command_line, std::string base_name) {
  const int flags = Debug_Flags();
  // Console output alone defaults to INFO; as soon as a file is written too, the default is DEBUG.
  // A level set before Init wins.
  if (level_ == kLogLevelNone)
    level_ = (flags & kDebugFlagConsole) && !(flags & kDebugFlagLog) ? kLogLevelInfo : kLogLevelDebug;
  // Set before SetFilename, which marks the name as changed, so that the next name built contains
  // the label.
  process_label_ = CommandLine_GetFieldByName(command_line, "debugfileid", 0).value_or("");
  SetFilename(std::move(base_name));
  if (IsEnabled()) {
    if (std::optional<std::string> verbose = CommandLine_GetFieldByName(command_line, "verbose", 0))
      ParseVerbose(*verbose);
  }
}

void Log::SetFilename(std::string base_name) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  const int flags = Debug_Flags();
  if (!(flags & kDebugFlagConsole) && console_) {
    Platform_FreeConsole();
    console_ = false;
  }
  base_name_ = std::move(base_name);
  if (flags == 0) return;
  if ((flags & kDebugFlagConsole) && !console_) {
    Platform_AllocConsole();
    Platform_SetupConsoleControl();
    // Stays false when there is no standard output, which is why EmitLocked can use the handle
    // after testing this flag.
    console_ = Platform_GetStdHandle(1) != nullptr;
    if (!base_name_.empty()) Platform_SetConsoleTitle(base_name_.c_str());
  }
  if ((flags & kDebugFlagLog) && !base_name_.empty()) {
    const size_t slash = base_name_.find_last_of('/');
    if (slash != std::string::npos) {
      // The slash is kept: "logs/run.log" gives "logs/". A name without a slash needs no
      // directory.
      const std::string directory = base_name_.substr(0, slash + 1);
      if (!Path_DirectoryExists(directory.c_str())) Platform_MakePrivateDirectory(directory.c_str());
    }
  }
  if (!(flags & kDebugFlagLog)) CloseFileLocked();
  name_changed_ = true;
}

std::string Log::GetBaseName() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return base_name_;
}

std::string Log::GetFilename() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return FilenameLocked();
}

// With the file name "run.log", the suffix "trace" gives "run.trace" and an empty suffix gives
// "run".
std::string Log::GetFilename(std::string_view suffix) {
  std::string name = GetFilename();
  const size_t extension = ExtensionStart(name);
  if (extension != std::string::npos) name.erase(extension);
  if (!suffix.empty()) name.append(".").append(suffix);
  return name;
}

bool Log::IsEnabled() const { return (Debug_Flags() & (kDebugFlagConsole | kDebugFlagLog)) != 0; }

void Log::CacheUntilError() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  target_ = Target::kCache;
}

std::optional<int> Log::GetVerboseLevel(const char* name) {
  CHECK_POINTER(name);
  if (Debug_Flags() & kDebugFlagVerboseAll) return 0;
  if (verbose_items_.empty()) return std::nullopt;
  std::lock_guard<std::recursive_mutex> hold(lock_);
  auto cached = verbose_cache_.find(name);
  int level = kVerboseNone;
  if (cached != verbose_cache_.end()) {
    level = cached->second;
  } else {
    // The last matching item sets the level, but a matching exclusion ends the search at once.
    // With "net*,2net.dns,!net.tls", net.dns gets 2 and net.tls gets none; a later "3net*" would
    // raise net.dns to 3 and leave net.tls excluded.
    for (const auto& [pattern, item_level] : verbose_items_) {
      if (!String_CompareWildcardWithoutCase(name, pattern.c_str())) continue;
      if (item_level == kVerboseNone) {
        level = kVerboseNone;
        break;
      }
      level = std::min(item_level, kVerboseMax);
    }
    // Names that match nothing are stored as well, so the patterns are scanned once per name until
    // ParseVerbose or Reset clears both lists.
    verbose_cache_.emplace(name, level);
  }
  if (level < 0) return std::nullopt;
  return level;
}

// Replaces the items with those of a comma-separated list, each a pattern with an optional level
// or "!" in front. "3net*,!net.tls,io" becomes net* at 3, net.tls excluded and io at the default
// 1. Digits after "!" are skipped and have no effect.
void Log::ParseVerbose(std::string_view value) {
  verbose_items_.clear();
  verbose_cache_.clear();
  size_t start = 0;
  while (start < value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) comma = value.size();
    std::string item(value.substr(start, comma - start));
    start = comma + 1;
    int level = 1;
    size_t skip = 0;
    if (!item.empty() && item[0] == '!') {
      level = kVerboseNone;
      skip = 1;
      while (skip < item.size() && isdigit(static_cast<unsigned char>(item[skip]))) ++skip;
    } else if (!item.empty() && isdigit(static_cast<unsigned char>(item[0]))) {
      // Parsing stops where the pattern starts. Base 0 reads a leading zero as octal, so "010net"
      // gets level 8; a number too large for the type ends up at kVerboseMax.
      const long parsed = strtol(item.c_str(), nullptr, 0);
      level = static_cast<int>(std::clamp<long>(parsed, 0, kVerboseMax));
      while (skip < item.size() && isdigit(static_cast<unsigned char>(item[skip]))) ++skip;
    }
    verbose_items_.emplace_back(item.substr(skip), level);
  }
}

// An error written this way flushes the cache like a printed one, but leaves last_error_ as it
// was.
void Log::Write(int level, std::string_view text) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  SwitchTargetLocked(level);
  std::string line = LevelPrefix(level);
  line.append(text).append("\n");
  EmitLocked(line, true);
}

void Log::VPrint(int level, const char* file, int line, int indent, bool prefix, const char* format,
                 va_list args) {
  std::string own;
  // Formatting happens before the lock is taken, each thread in its own buffer, so a slow format
  // does not hold up other threads' lines.
  std::string& message = t_message_gone ? own : t_message.text;
  if (!Takes(level)) {
    // Errors are rare: their text is kept even when no log takes it, so a
    // failed start can still say why.
    if (level != kLogLevelError) return;
    va_list copy;
    // Formatting consumes a va_list; working on a copy leaves the caller's list unread.
    va_copy(copy, args);
    String_VPrintFormat(format, message, copy);
    va_end(copy);
    std::lock_guard<std::recursive_mutex> hold(lock_);
    last_error_ = message;
    return;
  }
  std::string text = LevelPrefix(level);
  // Four spaces per step: an indent of 3 gives 12, a negative one gives none, and from 128 on the
  // width stays at 512.
  text.append(std::min(4 * std::max(indent, 0), kMaxIndent), ' ');
  va_list copy;
  va_copy(copy, args);
  String_VPrintFormat(format, message, copy);
  va_end(copy);
  text.append(message).append("\n");
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (level == kLogLevelError) last_error_ = message;
  SwitchTargetLocked(level);
  EmitLocked(text, prefix);
}

std::string Log::LastError() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return last_error_;
}

// Moves between the targets before a line is emitted. An error always leads to kFile, from kCache
// or kNone, and writes the cached lines ahead of itself. A cache that has outgrown its limit leads
// to kNone: later lines are dropped, but the cached beginning is kept for a possible error.
void Log::SwitchTargetLocked(int level) {
  if (target_ == Target::kFile) return;
  if (level == kLogLevelError) {
    target_ = Target::kFile;
    if (!cache_.empty()) {
      const int flags = Debug_Flags();
      // Without the console flag, WriteFileLocked opens the file but leaves the console title
      // alone. The cached lines themselves already went to the console when they were emitted.
      Debug_SetFlags(flags & ~kDebugFlagConsole);
      WriteFileLocked(cache_);
      Debug_SetFlags(flags);
      cache_.clear();
    }
  } else if (target_ == Target::kCache && cache_.size() > kCacheLimit) {
    target_ = Target::kNone;
  }
}

// The console is served whatever the target is; target_ only steers the file copy. A console line
// has time, process, thread and text, a file line the same without the process.
void Log::EmitLocked(std::string_view text, bool prefix) {
  const int flags = Debug_Flags();
  std::string head;
  if (prefix) head = TimestampLocked();
  const std::string_view thread = prefix && (flags & kDebugFlagThread) ? ThreadPrefix() : std::string_view();
  if ((flags & kDebugFlagConsole) && console_) {
    std::string line = head;
    if (prefix) line.append(ProcessPrefix());
    line.append(thread).append(text);
    FILE* out = Platform_GetStdHandle(1);
    fwrite(line.data(), 1, line.size(), out);
    fflush(out);
  }
  if (!(flags & kDebugFlagLog)) return;
  head.append(thread).append(text);
  switch (target_) {
    case Target::kFile: WriteFileLocked(head); break;
    // The text is cached with its prefixes, so lines written out later still show the time at
    // which they were logged.
    case Target::kCache: cache_.append(head); break;
    case Target::kNone: break;
  }
}

void Log::WriteFileLocked(std::string_view text) {
  const int flags = Debug_Flags();
  if (!(flags & kDebugFlagLog)) return;
  // Must come before the test of file_: it closes the file when the name or the day has changed,
  // and the code below then opens the new one.
  const std::string& name = FilenameLocked();
  if (file_ < 0) {
    if ((flags & kDebugFlagConsole) && console_) Platform_SetConsoleTitle(name.c_str());
    const int open_flags = O_WRONLY | O_CREAT | O_CLOEXEC | ((flags & kDebugFlagAppend) ? O_APPEND : O_TRUNC);
    // Ten tries with 100 ms between them wait at most 900 ms, with the lock held and other logging
    // threads waiting.
    for (int attempt = 0; attempt < open_tries_ && file_ < 0; ++attempt) {
      if (attempt > 0) Platform_SleepMS(kOpenRetryMilliseconds);
      file_ = Platform_OpenGuarded(name.c_str(), open_flags, kLogFileMode);
      // What another user planted at the name stays there: no retry.
      if (file_ < 0 && (errno == ELOOP || errno == EPERM || errno == ENXIO)) break;
    }
    if (file_ < 0) {
      // After a failure each later line tries once, without sleeping, so an unusable path does not
      // slow every line down. The full count returns after an open succeeds.
      open_tries_ = 1;
      return;
    }
    // A log an earlier version left readable by others is closed to them
    // before this run's lines go into it.
    struct stat status;
    // Any group or other bit counts: 0644 & 077 is 044, so such a file is set to 0600. Files of
    // another owner are left as they are.
    if (fstat(file_, &status) == 0 && status.st_uid == geteuid() && (status.st_mode & 077) != 0)
      fchmod(file_, kLogFileMode);
  }
  Platform_WriteAll(file_, text.data(), text.size());
  if (flags & kDebugFlagCommit) fsync(file_);
  open_tries_ = kOpenTries;
}

void Log::CloseFileLocked() {
  if (file_ >= 0) close(file_);
  file_ = -1;
}

// Rebuilds the name after a change, or on a new local day when names are per day. From
// "logs/run.txt" with the label "tab", process 42 and both flags it makes
// "logs/run.MM.DD.YYYY.tab.P42.txt". The reference is to a member, so the lock must be held while
// it is used.
const std::string& Log::FilenameLocked() {
  const int flags = Debug_Flags();
  if (!name_changed_ && !(flags & kDebugFlagPerDay)) return file_name_;
  const struct tm today = LocalDate(Time_GetCurrentEncodedGMT());
  if (!name_changed_ && SameDate(today, date_)) return file_name_;
  CloseFileLocked();
  name_changed_ = false;
  const size_t extension = ExtensionStart(base_name_);
  // Without an extension the start is npos, so substr takes the whole name, and ".log" is added at
  // the end.
  file_name_ = base_name_.substr(0, extension);
  if (flags & kDebugFlagPerDay) {
    date_ = today;
    date_text_ = String_Print("%.2d.%.2d.%.4d", today.tm_mon + 1, today.tm_mday, today.tm_year + 1900);
    file_name_.append(".").append(date_text_);
  }
  if (!process_label_.empty()) file_name_.append(".").append(process_label_);
  if (flags & kDebugFlagPerProcess) file_name_.append(String_Print(".P%d", static_cast<int>(getpid())));
  file_name_.append(extension == std::string::npos ? ".log" : base_name_.substr(extension));
  return file_name_;
}

const std::string& Log::TimestampLocked() {
  const double now = Time_GetCurrentEncodedGMT();
  // Encodes the time again only when the clock reading differs, so lines with the same reading
  // share one string.
  if (now != last_time_ || timestamp_.empty()) {
    last_time_ = now;
    Time_EncodedString(now, kTimeIso8601Local, timestamp_);
    timestamp_.append(" ");
  }
  return timestamp_;
}

}  // namespace impl

impl::Log& Log() {
  // Built on first use, so code that runs before main can already log.
  static impl::Log log;
  return log;
}

}  // namespace core

int Log_GetLevel() { return core::Log().GetLevel(); }

void Log_SetLevel(int level) { core::Log().SetLevel(level); }

std::string Log_GetFilename(const char* suffix) {
  // Null and empty differ: null returns the name unchanged, an empty suffix removes its extension.
  return suffix == nullptr ? core::Log().GetFilename() : core::Log().GetFilename(suffix);
}

std::string Log_GetBaseName() { return core::Log().GetBaseName(); }

void Log_SetBaseName(const char* base_name) { core::Log().SetFilename(base_name != nullptr ? base_name : ""); }

void Log_Write(int level, std::string_view text) { core::Log().Write(level, text); }

void Log_CacheUntilError() { core::Log().CacheUntilError(); }

void Log_Reset() { core::Log().Reset(); }

bool Log_PrintInt(int level, const char* file, int line, int indent, const char* format, ...) {
  va_list args;
  va_start(args, format);
  core::Log().VPrint(level, file, line, indent, true, format, args);
  va_end(args);
  return true;
}

bool Log_VPrintInt(int level, const char* file, int line, int indent, bool prefix, const char* format,
                   va_list args) {
  core::Log().VPrint(level, file, line, indent, prefix, format, args);
  return true;
}

bool Log_PrintString(const char* text) {
  core::Log().Write(text ? text : "");
  return true;
}

bool Log_IsLevelTaken(int level) { return core::Log().Takes(level); }

std::string Log_GetLastError() { return core::Log().LastError(); }

bool Log_IsVerboseLevel(const char* name, int level) {
  const std::optional<int> verbose = core::Log().GetVerboseLevel(name);
  // A name that is excluded or matches no item has no value and fails for every level, even a
  // negative one.
  return verbose && *verbose >= level;
}

const char* Log_TranslateLevel(int level) { return HasLevelName(level) ? kLogLevels[level] : kLogLevels[0]; }
