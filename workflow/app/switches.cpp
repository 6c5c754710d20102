// Switches of the workflow engine that are not handed to the running instance.
#include "workflow/app/switches.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::array<std::string_view, 5> kRemovedSwitches = {
    "debuginterop", "maxdays", "wfendpoint", "wfselfupdate", "wfworker",
};
static_assert(std::is_sorted(kRemovedSwitches.begin(), kRemovedSwitches.end()));

}  // namespace

namespace workflow {

bool ShouldRemoveSwitch(std::string_view name) {
  return std::binary_search(kRemovedSwitches.begin(), kRemovedSwitches.end(), name);
}

}  // namespace workflow
