// The progress lines of an installer run, read from its captured output as
// it grows: "installer:PHASE:<text>" and "processing: <stage>: <package>"
// set the status text; "installer:%<number>" (0 to 100) and
// "status: <package>: <state>" (half-installed .25, unpacked .5,
// half-configured .75, installed 1) set the progress. Lines are taken only
// once they are finished by a newline, each once, trimmed; lines shorter than
// 11 characters and progress outside 0 to 100 are passed over. Prefixes are
// matched without regard to case.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct InstallerLine {
  bool has_status = false;
  std::string status;
  bool has_progress = false;
  double progress = 0;  // 0 to 1
};

// What one trimmed line says (nothing for any other line).
InstallerLine InstallerOutput_ParseLine(std::string_view line);

// The reader of one run's output: `examined` counts the bytes of finished
// lines already taken.
struct InstallerOutput {
  size_t examined = 0;
};

// Calls `take` for each line of `output` finished since the last call, in
// order. `output` is the whole capture so far (it only grows).
template <typename Take>
void InstallerOutput_TakeLines(InstallerOutput* reader, std::string_view output, Take take) {
  if (reader->examined > output.size()) reader->examined = output.size();
  for (size_t end; (end = output.find('\n', reader->examined)) != std::string_view::npos;) {
    take(InstallerOutput_ParseLine(output.substr(reader->examined, end - reader->examined)));
    reader->examined = end + 1;
  }
}
