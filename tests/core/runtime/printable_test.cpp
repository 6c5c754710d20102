/*
 * Checks what Printable objects write to the process log, and how Trackable and MemoryTrackable
 * objects register with the core. The fixture starts a core whose log goes to a file in its own
 * temporary directory; a test logs through an object, and Lines reads the file back to compare it
 * with the full expected text. Lines returns everything written so far, so a test that checks
 * repeatedly has to skip what it has already seen. The tests after the Printable ones do without
 * the fixture and start a core only where memory is counted.
 */
#include "core/runtime/debug.h"
#include "core/runtime/log-internal.h"
#include "core/runtime/printable.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/runtime/core-class.h"
#include "core/core.h"
#include "core/runtime/log.h"
#include "tests/support/core_environment.h"
#include "tests/support/temp_dir.h"

namespace {

// Points the process log at a file in a fresh directory and reads back the
// lines that carry a level, without their timestamps.
class LogFileFixture : public ::testing::Test {
 protected:
  LogFileFixture() : core_(kDebugFlagLog, (directory_ / "printable.log").c_str()) {}

  // "LEVEL - text" for every line written with a level.
  std::vector<std::string> Lines() {
    std::ifstream file(core::Log().GetFilename());
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
      // Cuts off the timestamp, which ends at the first blank. On a line without a blank, npos + 1
      // wraps to 0 and the whole line is kept.
      const std::string rest = line.substr(line.find(' ') + 1);
      for (const char* level : kLogLevels) {
        // rfind with position 0 tests for a prefix, so a level name further inside a message does
        // not count.
        if (rest.rfind(std::string(level) + " - ", 0) == 0) lines.push_back(rest);
      }
    }
    return lines;
  }

  // Has to be declared before core_, which takes its log path from it. Destruction runs the other
  // way round, so the core goes before its directory does.
  test::TempDir directory_;
  test::ScopedCore core_;
};

// Names the first 8 characters of an object's id, as its prefix shows them.
std::string Short(const core::Printable& object) { return std::string(object.GetId(), 8); }

using Printable = LogFileFixture;
using Severity = core::Printable::Severity;

TEST_F(Printable, IdIsFreshAndNotTracked) {
  const core::Printable a("A", nullptr);
  const core::Printable b("A", nullptr);
  EXPECT_EQ(std::string(a.GetId()).size(), 32u);
  EXPECT_STRNE(a.GetId(), b.GetId());
  EXPECT_EQ(Class_ConvertFromInstanceId(a.GetId()), nullptr);
}

// Each line of a message gets the full prefix. "\r\n" counts as one break and a lone "\r" as
// another; an empty line in the middle is written as a bare prefix, a break at the end adds no
// line, and an empty message writes nothing.
TEST_F(Printable, LineBreaks) {
  const core::Printable object("Reader", nullptr);
  const std::string p = "DEBUG - Reader." + Short(object) + " - ";
  struct Case {
    const char* message;
    std::vector<std::string> lines;
  } const cases[] = {
      {"one\n\ntwo", {p + "one", p, p + "two"}},
      {"a\r\nb\rc\n", {p + "a", p + "b", p + "c"}},
      {"", {}},
  };
  size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    object.Log(Severity::kDebug, "{}", c.message);
    const std::vector<std::string> lines = Lines();
    // Stops the test before lines.begin() + seen could run past the end.
    ASSERT_GE(lines.size(), seen);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + seen, lines.end()), c.lines);
    seen = lines.size();
  }
}

TEST_F(Printable, ChildLinesCarryEveryAncestorOutermostFirst) {
  const core::Printable root("Root", nullptr);
  const core::Printable child("Child", &root);
  const core::Printable grandchild("Leaf", &child);
  grandchild.Log(Severity::kWarning, "x={}", 5);
  EXPECT_EQ(Lines(), std::vector<std::string>{"WARNING - Root." + Short(root) + " - Child." + Short(child) +
                                              " - Leaf." + Short(grandchild) + " - x=5"});
}

// The level given to VLog shows up as extra blanks before the text. Braces inside an argument are
// plain text, because only the format string is parsed.
TEST_F(Printable, PrefixShowsSuffixIndentAndEmptyName) {
  core::Printable named("Store", nullptr);
  named.SetSuffix("web");
  named.VLog(Severity::kInfo, 2, "{}", fmt::make_format_args("text"));
  const core::Printable unnamed(nullptr, nullptr);
  unnamed.Log(Severity::kError, "{}", "braces {} stay");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"INFO - Store." + Short(named) + ".web -         text",
                                               "ERROR - ." + Short(unnamed) + " - braces {} stay"}));
}

TEST_F(Printable, AnObjectThatIsItsOwnParentIsARoot) {
  // Naming itself as its parent before it is built is the point here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
  const core::Printable self("Self", &self);
#pragma GCC diagnostic pop
  // A parent pointer to the object itself ends the chain, so the prefix holds one entry instead of
  // repeating "Self".
  self.Log(Severity::kDebug, "once");
  EXPECT_EQ(Lines(), std::vector<std::string>{"DEBUG - Self." + Short(self) + " - once"});
}

// A message is written when its level does not exceed the object's. With the initial -2 even level
// 0 is dropped; after SetVerboseLevel(2), 2 passes and 3 does not.
TEST_F(Printable, VerboseLogNeedsTheLevel) {
  core::Printable object("Quiet", nullptr);
  EXPECT_EQ(object.GetVerboseLevel(), -2);
  object.Log(0, "not listed");
  object.SetVerboseLevel(2);
  object.Log(2, "level two");
  object.Log(3, "level three");
  EXPECT_EQ(Lines(), std::vector<std::string>{"DEBUG - Quiet." + Short(object) + " - level two"});
}

TEST_F(Printable, VerboseLevelComesFromTheVerboseSwitchOnce) {
  const std::string base = directory_ / "printable.log";
  // An entry without a number gives level 1, a leading number sets the level, and "*" matches the
  // rest of a name, so MeterRW gets 3.
  core::Log().Init("tarnex --verbose=Gauge,3Meter*", base);
  const core::Printable gauge("Gauge", nullptr);
  const core::Printable meter("MeterRW", nullptr);
  const core::Printable other("Other", nullptr);
  // These calls also fill each object's cached level, so they must come before the second Init
  // empties the switch.
  EXPECT_EQ(gauge.GetVerboseLevel(), 1);
  EXPECT_EQ(meter.GetVerboseLevel(), 3);
  EXPECT_EQ(other.GetVerboseLevel(), -2);

  core::Log().Init("tarnex --verbose=", base);
  EXPECT_EQ(gauge.GetVerboseLevel(), 1) << "the answer is cached per object";
  meter.Log(3, "shown");
  EXPECT_EQ(Lines(), std::vector<std::string>{"DEBUG - MeterRW." + Short(meter) + " - shown"});
}

TEST(Trackable, TrackEntersANewIdAndUntrackClearsIt) {
  core::Trackable object;
  // Kept as a string copy, since Track and Untrack change the id held by the object.
  const std::string fresh = object.GetId();
  EXPECT_EQ(fresh.size(), 32u);
  EXPECT_EQ(Class_ConvertFromInstanceId(fresh.c_str()), nullptr);

  EXPECT_TRUE(object.Track());
  const std::string tracked = object.GetId();
  EXPECT_NE(tracked, fresh);
  EXPECT_EQ(Class_ConvertFromInstanceId(tracked.c_str()), &object);
  EXPECT_EQ(Class_ConvertToInstanceId(&object), object.GetId());

  EXPECT_TRUE(object.Untrack());
  EXPECT_STREQ(object.GetId(), "");
  EXPECT_EQ(Class_ConvertFromInstanceId(tracked.c_str()), nullptr);
}

// Inherits operator new from MemoryTrackable, so a plain new expression goes through it.
struct Counted : core::MemoryTrackable {
  char payload[40];
};

// Remove does the leak check, so the delete comes before it in the first block and after it in the
// second.
TEST(MemoryTrackable, ObjectsAreCoreBlocks) {
  {
    test::ScopedCore core(kDebugFlagMemoryTracking);
    delete new Counted;
    EXPECT_EQ(core.Remove(), 0);
  }
  test::ScopedCore core(kDebugFlagMemoryTracking);
  Counted* leaked = new Counted;
  EXPECT_EQ(core.Remove(), 137);
  delete leaked;
}

// Calls operator new directly, because a new expression never asks for zero bytes: every class has
// a size of at least one.
TEST(MemoryTrackableDeathTest, ZeroSize) {
  EXPECT_DEATH(core::MemoryTrackable::operator new(0),
               "Assertion failed \\(size_t\\(\\(sizeof\\(char\\) \\* \\(count\\)\\)\\) >= sizeof\\(char\\)\\) "
               "SIZE\\(0\\) too small to hold TYPE\\(char\\)");
}

}  // namespace
