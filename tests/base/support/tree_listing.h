// Comparing installed trees with the producer's: contents (diff -r, links
// not followed), names, kinds, modes and link targets, and the files'
// modification times to the microsecond.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/peer_command.h"

namespace test::tree {

// Names, kinds and modes, with the modification times of files apart.
struct Listed {
  std::string entries;
  std::vector<double> times;
};

inline Listed Listing(const std::string& root) {
  // Directories and links carry no time in a metafile.
  const std::string text =
      test::RunCommand("cd '" + root + "' && find . -mindepth 1 \\( -type f -printf '%P %m %T@\\n' \\) -o "
                       "\\( -type l -printf '%P -> %l\\n' \\) -o -printf '%P %y %m\\n' | sort")
          .value_or("failed");
  Listed listed;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t dot = line.rfind('.');
    const size_t blank = line.rfind(' ');
    if (line.find(" -> ") == std::string::npos && dot != std::string::npos && dot > blank) {
      listed.times.push_back(std::stod(line.substr(blank + 1)));
      line.resize(blank);
    }
    listed.entries += line + "\n";
  }
  return listed;
}

// Times go through a double: equal to the microsecond.
inline void ExpectSameListing(const Listed& a, const Listed& b) {
  EXPECT_EQ(a.entries, b.entries);
  ASSERT_EQ(a.times.size(), b.times.size());
  for (size_t i = 0; i < a.times.size(); ++i) EXPECT_NEAR(a.times[i], b.times[i], 1e-6) << i;
}

inline void ExpectEqualTrees(const std::string& expected, const std::string& actual) {
  EXPECT_TRUE(test::RunCommand("diff -r --no-dereference '" + expected + "' '" + actual + "'").has_value());
  ExpectSameListing(Listing(actual), Listing(expected));
}

}  // namespace test::tree
