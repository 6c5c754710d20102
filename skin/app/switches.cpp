/*
 * Answers by binary search in a fixed, sorted table whether a switch is withheld.
 */
#include "skin/app/switches.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace skin {
namespace {

// Sorted: searched by binary search.
constexpr std::array<std::string_view, 5> kRemovedSwitches = {"cef", "devserver", "ie", "native", "ozone-platform"};
// An entry added out of order fails the build here instead of being missed by the search.
static_assert(std::is_sorted(kRemovedSwitches.begin(), kRemovedSwitches.end()));

}  // namespace

bool ShouldRemoveSwitch(const char* name) {
  if (name == nullptr) return false;
  return std::binary_search(kRemovedSwitches.begin(), kRemovedSwitches.end(), std::string_view(name));
}

}  // namespace skin
