// Handing a changed configuration option to the loaded interop libraries,
// until the library registry can dispatch options: each call is kept.
#pragma once

#include <string>
#include <utility>
#include <vector>

bool InteropOptions_Dispatch(const char* name, const char* value);
// The (name, value) pairs dispatched so far, and forgets them.
std::vector<std::pair<std::string, std::string>> InteropOptionsStandin_Take();
