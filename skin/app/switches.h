// The skin application's command-line switches that are never handed to an
// already running instance.
#pragma once

namespace skin {

// True for "cef", "devserver", "ie", "native" and "ozone-platform"
// (compared exactly, case-sensitive).
bool ShouldRemoveSwitch(const char* name);

}  // namespace skin
