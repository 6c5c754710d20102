// DependencyChain: which workflow depends on which, by the workflows'
// declared ids, and walks over those relations.
//
// The table is an ordered Dictionary of edges: key = the dependent's id,
// value = the id it depends on. A key may repeat (a workflow may depend on
// several others); ids compare without regard to case.
//
// Walks go toward dependencies (kDependencyChainTowardDependencies: edges
// whose key is the id, next id = value) or toward dependents
// (kDependencyChainTowardDependents: edges whose value is the id, next id =
// key). The visitor runs before the walk below a next id (pre-order), after
// it (post-order), or never (any other order). A walk keeps a set of the ids
// it has visited (compared without case): an edge that leads back onto the
// current path is a cycle, logged as a warning and not followed; an id
// reached a second time by another path (a diamond) is not walked again.
//
// Ownership: a reference-counted core handle (class tag
// kDependencyChainClassTag); the lookup table belongs to the chain.
// Threads: main thread only; no locks. A wrong tag or a null handle, id or
// visitor stops the process.
#pragma once

#include <cstdint>

struct DependencyChain;

constexpr uint32_t kDependencyChainClassTag = 0x6a9e43e0;

constexpr int kDependencyChainTowardDependencies = 1;
constexpr int kDependencyChainTowardDependents = 2;
constexpr int kDependencyChainPreOrder = 1;
constexpr int kDependencyChainPostOrder = 2;

// Called with each next id of a walk; true counts.
using DependencyChainVisit = bool (*)(void* context, const char* id);

// A new chain with an empty table; one reference.
DependencyChain* DependencyChain_Create();
DependencyChain* DependencyChain_AddRef(DependencyChain* chain);
// Drops the reference in *chain (the table goes with the last one) and
// clears the pointer; the remaining count.
int DependencyChain_Delete(DependencyChain** chain);

// Adds the edge id -> dependency. False (and a warning) when that edge is
// there already, compared without case.
bool DependencyChain_Add(DependencyChain* chain, const char* id, const char* dependency);
// The value of the first edge whose key is id, borrowed from the table until
// the next change; false when id depends on nothing.
bool DependencyChain_GetDependency(DependencyChain* chain, const char* id, const char** dependency);
// The table itself (borrowed), for the manager's status.
void* DependencyChain_GetLookupDictionaryHandle(DependencyChain* chain);

// Walks from id as described above. The count is the number of visitor calls
// for the edges that match id itself that returned true; calls further down
// do not add to it.
int DependencyChain_Walk(DependencyChain* chain, const char* id, int direction, int order, void* context,
                         DependencyChainVisit visit);
