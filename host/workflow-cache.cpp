// The "workflow" response cache as the host fills it.
#include "host/workflow-cache.h"

namespace host::impl {

bool StoreInWorkflowCache(const std::string& url, const std::string& data) { return false; }

}  // namespace host::impl
