// The workflow engine's answer to which of its switches stay behind when a
// second instance hands its command line to the running one.
#pragma once

#include <string_view>

namespace workflow {

// True for "debuginterop", "maxdays", "wfendpoint", "wfselfupdate" and
// "wfworker": they describe this process only (exact, case-sensitive).
bool ShouldRemoveSwitch(std::string_view name);

}  // namespace workflow
