// Installer output from outside, cut into chunks of the sizes the first
// bytes give: every line is taken once, whatever the cuts, and no progress
// leaves 0 to 1.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "workflow/tasks/installer-output.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t chunk = 1 + data[0] % 64;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<InstallerLine> whole;
  InstallerOutput once;
  InstallerOutput_TakeLines(&once, text, [&](const InstallerLine& line) { whole.push_back(line); });
  std::vector<InstallerLine> cut;
  InstallerOutput reader;
  for (size_t end = 0; end < text.size();) {
    end = std::min(text.size(), end + chunk);
    InstallerOutput_TakeLines(&reader, text.substr(0, end), [&](const InstallerLine& line) {
      if (line.has_progress && (line.progress < 0 || line.progress > 1)) std::abort();
      cut.push_back(line);
    });
  }
  if (cut.size() != whole.size()) std::abort();
  for (size_t i = 0; i < cut.size(); ++i)
    if (cut[i].status != whole[i].status || cut[i].progress != whole[i].progress) std::abort();
  return 0;
}
