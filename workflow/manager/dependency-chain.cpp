// The dependency chain: its edge table and the guarded recursive walk.
#include "workflow/manager/dependency-chain.h"

#include <new>
#include <string>
#include <unordered_set>
#include <string_view>
#include <vector>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/runtime/core-class.h"
#include "core/runtime/log.h"
#include "core/text/str.h"

struct DependencyChain {
  ClassStruct header;
  void* lookup = nullptr;
};

namespace {

DependencyChain* Check(DependencyChain* chain) {
  CHECK_CLASS(chain, kDependencyChainClassTag);
  return chain;
}

bool DeleteChain(void** location) {
  DependencyChain* chain = Check(static_cast<DependencyChain*>(*location));
  Dictionary_Release(&chain->lookup);
  chain->~DependencyChain();
  MEMORY_FREE(chain);
  *location = nullptr;
  return true;
}

std::string Folded(const char* id) { return StringLower(std::string_view(id)); }

// One walk's books: the ids on the current path and every id walked below.
struct Walk {
  void* lookup;
  int direction;
  int order;
  void* context;
  DependencyChainVisit visit;
  std::unordered_set<std::string> path;
  std::unordered_set<std::string> done;
};

// The next ids of the edges that match id, in table order.
std::vector<std::string> NextIds(void* lookup, int direction, const char* id) {
  std::vector<std::string> next;
  void* item = nullptr;
  for (bool more = Dictionary_ItemGetFirst(lookup, &item); more; more = Dictionary_ItemGetNext(lookup, item, &item)) {
    const char* key = nullptr;
    const char* value = nullptr;
    if (!Dictionary_ItemGetKeyPtr(lookup, item, &key) || !Dictionary_ItemGetStringPtr(lookup, item, &value)) continue;
    const char* match = direction == kDependencyChainTowardDependents ? value : key;
    const char* other = direction == kDependencyChainTowardDependents ? key : value;
    if (String_CompareWithoutCase(match, id)) next.emplace_back(other);
  }
  return next;
}

int WalkFrom(Walk& walk, const char* id) {
  int count = 0;
  walk.path.insert(Folded(id));
  for (const std::string& next : NextIds(walk.lookup, walk.direction, id)) {
    std::string folded = Folded(next.c_str());
    if (walk.path.count(folded) != 0) {
      if (walk.direction == kDependencyChainTowardDependents)
        LOG_WARNING("DependencyChain - Cycle - %s -> %s", next.c_str(), id);
      else
        LOG_WARNING("DependencyChain - Cycle - %s -> %s", id, next.c_str());
      continue;
    }
    // Reached before by another path: its part of the graph was walked (and
    // visited) then.
    if (!walk.done.insert(folded).second) continue;
    if (walk.order == kDependencyChainPreOrder) {
      if (walk.visit(walk.context, next.c_str())) count++;
      WalkFrom(walk, next.c_str());
    } else if (walk.order == kDependencyChainPostOrder) {
      WalkFrom(walk, next.c_str());
      if (walk.visit(walk.context, next.c_str())) count++;
    } else {
      WalkFrom(walk, next.c_str());
    }
  }
  walk.path.erase(Folded(id));
  return count;
}

}  // namespace

DependencyChain* DependencyChain_Create() {
  void* block = MEMORY_ALLOC(sizeof(DependencyChain), kMemoryZeroFill);
  DependencyChain* chain =
      new (block) DependencyChain{.header = ClassStruct(kDependencyChainClassTag, DeleteChain)};
  chain->lookup = Dictionary_Create();
  Dictionary_SetAllowDuplicates(chain->lookup, true);
  Dictionary_SetCaseSensitive(chain->lookup, false);
  // Ids are workflow ids, not paths: "." or "#" is part of an id.
  Dictionary_SetPrivateKeys(chain->lookup, false);
  return chain;
}

DependencyChain* DependencyChain_AddRef(DependencyChain* chain) {
  return static_cast<DependencyChain*>(Class_AddRef(Check(chain)));
}

int DependencyChain_Delete(DependencyChain** chain) {
  CHECK_POINTER(chain);
  Check(*chain);
  return Class_Release(reinterpret_cast<void**>(chain));
}

bool DependencyChain_Add(DependencyChain* chain, const char* id, const char* dependency) {
  Check(chain);
  CHECK_POINTER(id);
  CHECK_POINTER(dependency);
  for (const std::string& existing : NextIds(chain->lookup, kDependencyChainTowardDependencies, id)) {
    if (String_CompareWithoutCase(existing.c_str(), dependency)) {
      LOG_WARNING("DependencyChain - Duplicate - %s -> %s", id, dependency);
      return false;
    }
  }
  Dictionary_AddString(chain->lookup, id, dependency);
  LOG_DEBUG("DependencyChain - Added - %s -> %s", id, dependency);
  return true;
}

bool DependencyChain_GetDependency(DependencyChain* chain, const char* id, const char** dependency) {
  Check(chain);
  CHECK_POINTER(id);
  CHECK_POINTER(dependency);
  void* item = nullptr;
  for (bool more = Dictionary_ItemGetFirst(chain->lookup, &item); more;
       more = Dictionary_ItemGetNext(chain->lookup, item, &item)) {
    const char* key = nullptr;
    if (!Dictionary_ItemGetKeyPtr(chain->lookup, item, &key) || !String_CompareWithoutCase(key, id)) continue;
    return Dictionary_ItemGetStringPtr(chain->lookup, item, dependency);
  }
  return false;
}

void* DependencyChain_GetLookupDictionaryHandle(DependencyChain* chain) { return Check(chain)->lookup; }

int DependencyChain_Walk(DependencyChain* chain, const char* id, int direction, int order, void* context,
                         DependencyChainVisit visit) {
  Check(chain);
  CHECK_POINTER(id);
  CHECK_POINTER(visit);
  Walk walk{.lookup = chain->lookup, .direction = direction, .order = order, .context = context, .visit = visit};
  walk.done.insert(Folded(id));
  return WalkFrom(walk, id);
}
