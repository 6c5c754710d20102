/*
 * Runs a table of folder paths through HostLogDirectory and compares each result with the path
 * expected for the host.
 */
#include "helper/host-log-directory.h"

#include <gtest/gtest.h>

namespace {

TEST(HostLogDirectoryTest, TheHelpersFoldersBecomeTheHostsOwn) {
  // The match ignores case but needs the closing slash: "/s/tarnex Helper" comes back as it went
  // in.
  const struct {
    const char* directory;
    const char* expected;
  } cases[] = {
      {"/s/tarnex Helper (Renderer)/", "/s/tarnex/"},
      {"/s/tarnex Helper/", "/s/tarnex/"},
      {"/s/tarnex hELPER (gpu)/", "/s/tarnex/"},
      {"/s/tarnex HELPER/", "/s/tarnex/"},
      // " Helper (" decides, at its last occurrence.
      {"/s/a Helper/b Helper (Renderer)/", "/s/a Helper/b/"},
      {"/s/tarnex/", "/s/tarnex/"},
      {"/s/tarnex Helper", "/s/tarnex Helper"},
      {"/s/tarnexHelper/", "/s/tarnexHelper/"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(helper::HostLogDirectory(c.directory), c.expected) << c.directory;
}

}  // namespace
