/*
 * Checks how one line of installer output becomes a status text, a progress fraction or nothing,
 * and how a growing output is cut into lines. The table cases call the parser directly. The other
 * test passes ever longer prefixes of one text to the same reader, whose state between calls keeps
 * a line from being reported twice.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "workflow/tasks/installer-output.h"

namespace {

TEST(InstallerOutputTest, LinesSetStatusOrProgress) {
  struct Case {
    const char* line;
    const char* status;  // null: none
    double progress;     // negative: none
  };
  // A percentage loses its decimals before it is divided by 100, so %45.5 gives 0.45, and text
  // that is no number counts as 0. Package states map to quarters: half-installed 0.25, unpacked
  // 0.5, half-configured 0.75, installed 1.
  const std::vector<Case> cases = {
      {"installer:PHASE:Preparing disk", "Preparing disk", -1},
      {"INSTALLER:phase:Done", "Done", -1},
      {"installer:%45.5", nullptr, 0.45},
      {"installer:%", nullptr, 0},  // no number
      {"status: a:", nullptr, -1},   // shorter than 11 characters
      {"installer:%x ", nullptr, 0},
      {"installer:%100", nullptr, 1},
      {"installer:%250", nullptr, -1},  // outside 0 to 100
      {"installer:%-3", nullptr, -1},
      {"processing: unpack: hello", "unpack: hello", -1},
      {"status: hello: half-installed", nullptr, 0.25},
      {"status: hello: unpacked", nullptr, 0.5},
      {"status: hello: half-configured", nullptr, 0.75},
      {"  status: hello: installed  ", nullptr, 1},
      {"status: hello: config-files", nullptr, -1},
      {"status: unpacked", nullptr, -1},  // no package
      {"installed", nullptr, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const InstallerLine line = InstallerOutput_ParseLine(c.line);
    EXPECT_EQ(line.has_status, c.status != nullptr);
    if (c.status != nullptr) {
      EXPECT_EQ(line.status, c.status);
    }
    EXPECT_EQ(line.has_progress, c.progress >= 0);
    if (c.progress >= 0) {
      EXPECT_DOUBLE_EQ(line.progress, c.progress);
    }
  }
}

// A line cut across reads is taken once, whole, when its newline arrives;
// the empty tail after the last newline is not a line.
TEST(InstallerOutputTest, OnlyFinishedLinesOnceEach) {
  const std::string output = "status: pkg: unpacked\ninstaller:PHASE:Configuring\nstatus: pkg: installed\n";
  std::vector<std::string> taken;
  InstallerOutput reader;
  // Growing by one byte tries every cut point. The caller passes the whole output so far, not just
  // the new bytes.
  for (size_t end = 1; end <= output.size(); ++end)
    InstallerOutput_TakeLines(&reader, std::string_view(output).substr(0, end), [&](const InstallerLine& line) {
      taken.push_back(line.has_status ? line.status : std::to_string(line.progress));
    });
  // std::to_string writes six decimals, hence 0.500000 for unpacked.
  EXPECT_EQ(taken, (std::vector<std::string>{"0.500000", "Configuring", "1.000000"}));
}

}  // namespace
