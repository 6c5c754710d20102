// The log folder of the browser subprocess executables: the host's own.
#pragma once

#include <string>

namespace helper {

// The folder named after "tarnex Helper (Renderer)" or "tarnex Helper"
// (either suffix in any letter case; " Helper (" decides when both occur)
// becomes the one named after "tarnex"; any other directory is returned
// unchanged.
std::string HostLogDirectory(const std::string& directory);

// Installs the log-directory hook that applies HostLogDirectory to the
// platform's default answer.
void HostLogDirectory_Install();

}  // namespace helper
