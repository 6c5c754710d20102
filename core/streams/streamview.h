// A Stream over a memory block that the caller owns and keeps alive.
#pragma once

#include <cstddef>

#include "core/streams/stream.h"

struct StreamView;

constexpr unsigned kStreamViewClassTag = 0x48929fc0;

// A new empty view (no data, capacity, position or length).
StreamView* StreamView_Create();
// Empties the view; with non-null data points it at data holding length bytes
// with room for max(capacity, length). Position 0. Always true.
bool StreamView_SetPointer(StreamView* view, void* data, size_t length, size_t capacity);
Stream* StreamView_GetStreamHandle(StreamView* view);
// Releases the caller's reference and clears the pointer; true when the view
// was freed.
bool StreamView_Delete(StreamView** view);
