/*
 * Appends lines to one process-wide list in call order; taking swaps it with an empty one.
 */
#include "workflow/standin/record.h"

namespace {
std::vector<std::string>& Lines() {
  static std::vector<std::string> lines;
  return lines;
}
}  // namespace

void Standin_Record(std::string_view line) { Lines().emplace_back(line); }

std::vector<std::string> Standin_TakeRecord() {
  std::vector<std::string> taken;
  taken.swap(Lines());
  return taken;
}
