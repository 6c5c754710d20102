/*
 * Appends each dispatched name and value to a process-wide list, in order and with repeats kept.
 * Taking swaps it with an empty one.
 */
#include "workflow/standin/interop-options.h"

namespace {
std::vector<std::pair<std::string, std::string>>& Options() {
  static std::vector<std::pair<std::string, std::string>> options;
  return options;
}
}  // namespace

bool InteropOptions_Dispatch(const char* name, const char* value) {
  Options().emplace_back(name, value);
  return true;
}

std::vector<std::pair<std::string, std::string>> InteropOptionsStandin_Take() {
  std::vector<std::pair<std::string, std::string>> taken;
  taken.swap(Options());
  return taken;
}
