// The pool of piece requests that the repository lends to its copy and
// erase engines (through the piece queue's acquire and release callbacks):
// an ordered list of slots, each a StorageRequest (with its delta request)
// with a resume time and an active mark.
//
// Acquire hands out the first slot that is not active and whose resume
// time has come, while fewer than `count` (Resize) active slots are still
// receiving. An active slot whose request is marked received
// (StorageRequest_MarkReceived: its transfer ended, its piece may still be
// inflated, digested and written) no longer counts, so the next piece's
// transfer takes the freed connection at once; for that the pool makes up
// to `count` slots more, so that no more pieces finish than transfer at
// once. Release finds the slot of a request (a request of no slot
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
// The thread Release and a received mark wake (Thread_Signal); 0: none.
bool RequestSlots_SetThreadId(RequestSlots* slots, int thread_id);
// Seeds the back-off generator (the default seed is fixed).
bool RequestSlots_SetSeed(RequestSlots* slots, uint32_t seed);
// Sizes the pool to `count` receiving slots: slots beyond `count` are
// deleted from the front, every remaining slot becomes idle, new slots get
// a request with its delta request prepared and resume time now.
bool RequestSlots_Resize(RequestSlots* slots, int32_t count);
// The slots made so far: `count`, and those Acquire added since.
int32_t RequestSlots_GetCount(RequestSlots* slots);
StorageRequest* RequestSlots_Acquire(RequestSlots* slots);
bool RequestSlots_Release(RequestSlots* slots, StorageRequest** request);
// Slot `index` (0 .. count - 1): its request, active mark and resume time.
StorageRequest* RequestSlots_GetRequest(RequestSlots* slots, int32_t index);
bool RequestSlots_IsActive(RequestSlots* slots, int32_t index);
double RequestSlots_GetResumeTime(RequestSlots* slots, int32_t index);
