// The objects a window or page created: counting and forced removal.
#include <mutex>
#include <utility>
#include <vector>

#include "core/core.h"
#include "core/interop/interop-internal.h"
#include "core/runtime/log.h"
#include "core/runtime/time.h"

namespace {

// Seconds between two activity reports of one object.
constexpr double kReportInterval = 15.0;

}  // namespace

// Null counts the instances that have no requester, unlike the removal below, where null means
// all. Dead records that no pass has removed yet are counted too.
int Interop_InstancesActiveInRequester(void* requester) {
  CHECK_MAIN_THREAD();
  core::impl::Interop& registry = core::impl::InteropRegistry();
  const double now = Time_GetCurrent();
  int count = 0;
  std::shared_lock guard(registry.lock);
  for (auto& [id, instance] : registry.instances) {
    if (instance->requester != requester) continue;
    ++count;
    // Only the report is limited, not the count. The library pass uses the same time stamp, so a
    // report there also delays the next one here.
    if (now - instance->reported < kReportInterval) continue;
    if (registry.verbose)
      LOG_DEBUG("Interop instance (%s) active for %.2f second(s)", instance->id, now - instance->created);
    instance->reported = now;
  }
  return count;
}

// Removes the instances whatever their reference count; null takes every instance in the table.
void Interop_RemoveInstancesActiveInRequester(void* requester) {
  CHECK_MAIN_THREAD();
  core::impl::Interop& registry = core::impl::InteropRegistry();
  // Removing changes the table, so the victims are gathered first. The id is copied because the
  // record may be gone by its turn; comparing the pointer as well rejects a new record under the
  // same id.
  std::vector<std::pair<std::string, InteropInstance*>> victims;
  {
    std::shared_lock guard(registry.lock);
    for (auto& [id, instance] : registry.instances) {
      if (requester == nullptr || instance->requester == requester) victims.emplace_back(id, instance);
    }
  }
  for (auto& [id, instance] : victims) {
    // A release function may have removed others meanwhile.
    {
      std::shared_lock guard(registry.lock);
      auto found = registry.instances.find(id);
      if (found == registry.instances.end() || found->second != instance) continue;
    }
    if (instance->requester != nullptr) LOG_DEBUG("%s forcibly removed", instance->id);
    registry.Remove(instance);
  }
}
