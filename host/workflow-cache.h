// The host's write into the "workflow" response cache: a skin workflow's
// response (head, empty line, body) committed under its URL so that the
// workflow manager's fetch is answered from memory.
#pragma once

#include <string>

namespace host::impl {

// Stores `data` as the never-expiring response for `url`; false when the
// cache did not take it (the workflow is then fetched normally).
bool StoreInWorkflowCache(const std::string& url, const std::string& data);

}  // namespace host::impl
