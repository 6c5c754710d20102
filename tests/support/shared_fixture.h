// Test material that is costly to make (keys and certificates a peer tool
// generates) is made once per build tree and shared by every test process,
// instead of once per process: CTest runs each test case in a process of
// its own.
#pragma once

#include <functional>
#include <string>

namespace test {

// Fills `into` (an existing directory, with a trailing "/") with the files
// `make` wrote into a directory of its own. The first caller in the build
// tree runs `make` under a lock that the other processes wait on; later
// callers copy what it made. A fixture older than a day is made again, as
// certificates in it may be short-lived. `name` names the fixture and must
// change when `make` changes what it writes. False when `make` failed (then
// nothing is kept for later callers) or the files could not be copied.
bool UseSharedFixture(const std::string& name, const std::string& into,
                      const std::function<bool(const std::string& dir)>& make);

// For material that is only read (a large tree of files): the directory
// (with a trailing "/") `make` filled, made by the first caller in the build
// tree as above but never made again, and used in place by every caller,
// which must not change it. Empty when `make` failed.
std::string SharedReadOnlyFixture(const std::string& name, const std::function<bool(const std::string& dir)>& make);

}  // namespace test
