// Bases of the namespaced classes: a per-object log prefix and verbose level
// (Printable), an instance id (Trackable) and allocation through the core
// allocator (MemoryTrackable). None of them is virtual.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <string_view>
#include <utility>

#include "core/runtime/core-class.h"
#include "core/runtime/log.h"

namespace core {

// Writes lines "<name>.<id:8>[.<suffix>] - <indent><text>" to the process
// log. A child names its parent, and every line of the child carries the
// prefixes of all its ancestors, outermost first.
class Printable {
 public:
  using Severity = LogLevel;

  // A null name is shown as an empty text. The id is fresh and not tracked.
  Printable(const char* name, const Printable* parent);

  const char* GetId() const { return id_; }
  const char* GetName() const { return name_; }
  const char* GetSuffix() const { return suffix_; }
  void SetSuffix(const char* suffix) { suffix_ = suffix; }
  const Printable* GetParent() const { return parent_; }

  // The verbose level the log grants the name, asked once and cached; -2
  // when the name has none.
  int GetVerboseLevel() const;
  void SetVerboseLevel(int level);

  template <typename... Args>
  void Log(Severity severity, fmt::format_string<Args...> format, Args&&... args) const {
    VLog(severity, 0, format, fmt::make_format_args(args...));
  }
  // A DEBUG line, written only when the verbose level is at least `level`.
  template <typename... Args>
  void Log(int level, fmt::format_string<Args...> format, Args&&... args) const {
    if (GetVerboseLevel() >= level) VLog(Severity::kDebug, 0, format, fmt::make_format_args(args...));
  }
  // Each CR, LF or CR-LF ends a line; empty lines in between are written, a
  // break at the end adds none and an empty message writes nothing.
  void VLog(Severity severity, int indent, fmt::string_view format, fmt::format_args args) const;

 private:
  // Writes one line with this object's prefix through the ancestors.
  void WriteLine(Severity severity, std::string_view prefix, std::string_view line) const;

  char id_[kClassIdSize];
  mutable int verbose_;
  const char* name_;
  const char* suffix_;
  const Printable* parent_;
};

// An object with an instance id as its first bytes, so that it can be
// tracked like a handle and used wherever an id text is expected.
class Trackable {
 public:
  // A fresh id, not entered in the tracker.
  Trackable();

  const char* GetId() const { return id_; }
  // Gives the object a new id and enters it in the instance tracker.
  bool Track();
  // Takes it out of the tracker and clears the id; fatal when not tracked.
  bool Untrack();

 private:
  char id_[kClassIdSize];
};

// Objects of derived classes are allocated through the core allocator and so
// take part in its guard and leak checks.
class MemoryTrackable {
 public:
  // Fatal for a size of 0.
  static void* operator new(size_t size);
  static void operator delete(void* block);
};

}  // namespace core
