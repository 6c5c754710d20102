// The bounds of a Progress task as its status deliveries show them under
// "#progressBounds": every entry as the bounds hold it, with each "percent"
// that is not negative scaled by the maximum percentage.
//
// Each delivery carries the bounds of its moment and a task's status keeps
// the last one it got, so a copy per delivery would make every delivery
// cost as much as the chain is long. Instead one copy is kept up to date
// here with an undo record of each change, and a delivery gets deferred
// content (core/data/dictionary.h) naming the moment it saw: its copy is
// made only when somebody reads it, by undoing the changes made since.
// Records go once no unread copy is older than them; a copy left unread
// while the records grow past twice the entries (a finished task keeps its
// last one) is made then, so they never do.
//
// A reference-counted handle: the Progress task holds one and every
// delivered copy not yet read holds one. Changes come from the main thread;
// copies may be made on any thread.
#pragma once

#include <string>

struct ProgressBounds;

// A published copy of `bounds` (progress id -> entry, keys unique) with
// every "percent" ≥ 0 multiplied by `max_percentage` ÷ 100.
ProgressBounds* ProgressBounds_Create(void* bounds, double max_percentage);
// Drops the caller's reference and clears *bounds.
void ProgressBounds_Release(ProgressBounds** bounds);

// Set a key of the entry of `id`; a key keeps the type it first gets
// (only "percent" and "progressTask" change after creation). False when the
// bounds have no entry for the id.
bool ProgressBounds_SetFloat(ProgressBounds* bounds, const std::string& id, const char* key, double value);
bool ProgressBounds_SetString(ProgressBounds* bounds, const std::string& id, const char* key, const char* value);

// Empties `container` and gives it the bounds as they are now, made when
// it is first read.
bool ProgressBounds_Deliver(ProgressBounds* bounds, void* container);
