// The pool of piece requests that the repository lends to its copy and
// erase engines (through the piece queue's acquire and release callbacks):
// an ordered list of slots, each a StorageRequest (with its delta request)
// with a resume time and an active mark.
//
// Acquire hands out the first slot that is not active and whose resume
// time has come. Release finds the slot of a request (a request of no slot
// is fatal: "Unable to release storage request"), clears the caller's
// pointer, and makes the slot idle again at once or, for a request whose
// error count is above 1, only after 15 + r seconds (r: 0..14 from the
// pool's own seeded generator); then it wakes the owner thread.
//
// Owner thread only.
#pragma once

#include <cstdint>

#include "base/storage/storagerequest.h"

struct RequestSlots;

RequestSlots* RequestSlots_Create();
bool RequestSlots_Delete(RequestSlots** slots);
// The thread Release wakes (Thread_Signal); 0: none.
bool RequestSlots_SetThreadId(RequestSlots* slots, int thread_id);
// Seeds the back-off generator (the default seed is fixed).
bool RequestSlots_SetSeed(RequestSlots* slots, uint32_t seed);
// Sizes the pool: slots beyond `count` are deleted from the front, every
// remaining slot becomes idle, new slots get a request with its delta
// request prepared and resume time now.
bool RequestSlots_Resize(RequestSlots* slots, int32_t count);
int32_t RequestSlots_GetCount(RequestSlots* slots);
StorageRequest* RequestSlots_Acquire(RequestSlots* slots);
bool RequestSlots_Release(RequestSlots* slots, StorageRequest** request);
// Slot `index` (0 .. count - 1): its request, active mark and resume time.
StorageRequest* RequestSlots_GetRequest(RequestSlots* slots, int32_t index);
bool RequestSlots_IsActive(RequestSlots* slots, int32_t index);
double RequestSlots_GetResumeTime(RequestSlots* slots, int32_t index);
