// The "workflow" response cache as the host fills it.
#include "host/workflow-cache.h"

#include <cstdint>
#include <limits>

#include "core/web/webcache.h"

namespace host::impl {

bool StoreInWorkflowCache(const std::string& url, const std::string& data) {
  core::WebCacheStore* store = core::WebCacheStore::Add("workflow");
  const core::WebCacheStore::Wait wait = store->WaitOne(url);
  // Another writer fills it: that one's copy will answer the fetch.
  if (wait.item == nullptr || wait.wait) return false;
  // Stored by an earlier load.
  if (wait.item->IsCommitted()) return true;
  // A skin file does not change while the process runs: it never goes stale.
  wait.item->SetMaxAge(std::numeric_limits<int64_t>::max());
  wait.item->Write(data);
  return wait.item->Commit(url);
}

}  // namespace host::impl
