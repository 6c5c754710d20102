// The shared driver of the fuzz targets that post page script calls to
// script objects: every line of the input is one JSON call, run in
// order on one new object of a class, with what a page names confined by
// the target. Nothing outside the target's root may change.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/interop/interop.h"
#include "core/notify/notification.h"
#include "core/threads/eventqueue.h"

namespace fuzz {

// Runs queued script work, events and notifications until nothing is left
// (64 passes at most).
inline void SettleScripts() {
  for (int pass = 0; pass < 64; ++pass) {
    Interop_Process();
    const bool empty = EventQueue_Flush(nullptr);
    if (!NotificationCenter_Process() && empty) return;
  }
}

// Creates an object of `class_name`, invokes each line of `calls` on it
// after `confine` rewrote its arguments, releases it, and aborts when the
// file `outside` (unless empty: a class that writes no files) no longer
// holds "outside".
inline void RunScriptCalls(const char* class_name, std::string_view calls,
                           const std::function<void(void* arguments)>& confine,
                           const std::filesystem::path& outside) {
  char id[40] = {};
  if (!Interop_DispatchCreateInstance(class_name, id, nullptr, nullptr, nullptr)) std::abort();
  std::istringstream lines{std::string(calls)};
  std::string line;
  while (std::getline(lines, line)) {
    void* arguments = Dictionary_Create();
    if (core::JSON(arguments).Load(std::string_view(line))) {
      confine(arguments);
      void* result = Dictionary_Create();
      if (Interop_DispatchInvoke(id, arguments, result)) {
        std::ostringstream out;
        out << core::JSON(result, true);
      }
      Dictionary_Release(&result);
    }
    Dictionary_Release(&arguments);
    SettleScripts();
  }
  Interop_DispatchReleaseInstance(id);
  SettleScripts();
  if (outside.empty()) return;
  std::ifstream kept_file(outside);
  const std::string kept((std::istreambuf_iterator<char>(kept_file)), std::istreambuf_iterator<char>());
  if (kept != "outside") std::abort();
}

}  // namespace fuzz
