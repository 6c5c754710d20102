// The log object behind the functions of core/runtime/log.h.
#pragma once

#include <cstdarg>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/runtime/log.h"

namespace core {
namespace impl {

class Log {
 public:
  // Its clock is Time_GetCurrentEncodedGMT and its waits Platform_SleepMS,
  // which tests replace.
  Log() = default;
  ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // Level, process label, base name and verbose items from the command line.
  void Init(const char* command_line, std::string base_name);
  // Moves the log to another base name (creating its directory) and applies
  // the current console and file flags.
  void SetFilename(std::string base_name);
  std::string GetBaseName();
  // The current file name: the base name with date, label and process id as
  // the flags ask.
  std::string GetFilename();
  // The current file name with its extension replaced by "." + suffix.
  std::string GetFilename(std::string_view suffix);
  bool IsEnabled() const;
  // Whether VPrint writes a line at `level` (logging on, the level passes).
  bool Takes(int level) const { return IsEnabled() && level <= level_; }
  // File-bound text is held in memory until the first ERROR line.
  void CacheUntilError();
  // The verbose level the "verbose" switch grants `name`, if any.
  std::optional<int> GetVerboseLevel(const char* name);
  int GetLevel() const { return level_; }
  void SetLevel(int level) { level_ = level; }
  // Back to the state of a new log (file closed, no cache, no items); for
  // tests that run the core more than once.
  void Reset();

  // One line without level filter and indent.
  void Write(int level, std::string_view text);
  void Write(std::string_view text) { Write(kLogLevelNone, text); }
  void VPrint(int level, const char* file, int line, int indent, bool prefix, const char* format,
              va_list args);
  // The message of the last ERROR line, taken or not.
  std::string LastError();


 private:
  enum class Target { kFile, kCache, kNone };

  const std::string& FilenameLocked();
  void SwitchTargetLocked(int level);
  // Writes one line to the console and the file target; `prefix` adds the
  // timestamp, process and thread parts.
  void EmitLocked(std::string_view text, bool prefix);
  void WriteFileLocked(std::string_view text);
  void CloseFileLocked();
  const std::string& TimestampLocked();
  void ParseVerbose(std::string_view value);

  int level_ = kLogLevelNone;
  int open_tries_ = 10;
  std::recursive_mutex lock_;
  double last_time_ = -1;
  std::string timestamp_;
  std::string date_text_ = ".";
  struct tm date_ = {};
  int file_ = -1;
  bool console_ = false;
  std::string base_name_;
  std::string process_label_;
  std::string file_name_;
  std::string cache_;
  std::string last_error_;
  std::vector<std::pair<std::string, int>> verbose_items_;
  std::unordered_map<std::string, int> verbose_cache_;
  Target target_ = Target::kFile;
  bool name_changed_ = true;
};

}  // namespace impl

// The process's log, created on first use and destroyed at exit.
impl::Log& Log();

}  // namespace core
