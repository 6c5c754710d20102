// Installer progress lines: see workflow/tasks/installer-output.h.
#include "workflow/tasks/installer-output.h"

#include <string>

#include "core/text/number-text.h"
#include "core/text/str.h"

namespace {

// The length of "installer:%", the shortest prefix that carries progress.
constexpr size_t kShortestLine = 11;

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && String_CompareBeginningWithoutCase(std::string(text).c_str(),
                                                                            std::string(prefix).c_str());
}

// Strips control characters such as a carriage return as well as spaces. The unsigned cast keeps
// bytes from 0x80 up, which could otherwise compare as negative and be cut from UTF-8 text.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

struct State {
  const char* name;
  double progress;
};
constexpr State kStates[] = {{"half-installed", 0.25}, {"unpacked", 0.5}, {"half-configured", 0.75}, {"installed", 1}};

}  // namespace

InstallerLine InstallerOutput_ParseLine(std::string_view text) {
  InstallerLine line;
  text = Trim(text);
  if (text.size() < kShortestLine) return line;
  if (StartsWith(text, "installer:PHASE:")) {
    line.has_status = true;
    line.status = std::string(text.substr(16));
  } else if (StartsWith(text, "installer:%")) {
    double value = 0;
    const size_t read = String_ReadDouble(text.substr(11), &value);
    // Fractions are dropped, so 42.9 gives 0.42. The range test below uses the untruncated value,
    // so 100.5 is passed over.
    const double percent = read == 0 ? 0 : static_cast<double>(static_cast<long long>(value));
    if (value >= 0 && value <= 100) {
      line.has_progress = true;
      line.progress = percent / 100;
    }
  } else if (StartsWith(text, "processing: ")) {
    line.has_status = true;
    line.status = std::string(Trim(text.substr(12)));
  } else if (StartsWith(text, "status: ")) {
    // The prefix itself contains ": ", so the search always succeeds. In "status: foo: unpacked"
    // the last match is at 11 and the state gives 0.5; in "status: unpacked" it is at 6, so no
    // package is named and the line is ignored.
    const size_t colon = text.rfind(": ");
    const std::string_view state = Trim(text.substr(colon + 2));
    for (const State& known : kStates) {
      if (colon > 6 && state == known.name) {
        line.has_progress = true;
        line.progress = known.progress;
      }
    }
  }
  return line;
}
