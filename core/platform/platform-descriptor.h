// Small operations on open file descriptors shared by every layer that
// holds one (log, files, pipes, sockets).
#pragma once

#include <cstddef>

// Writes all `length` bytes, continuing after short writes and retrying
// EINTR. `*written` (optional) receives the bytes written; false with errno
// set when a write fails or writes nothing.
bool Platform_WriteAll(int descriptor, const void* data, size_t length, size_t* written = nullptr);
// Adds O_NONBLOCK to the descriptor's status flags; false with errno set.
bool Platform_SetNonBlocking(int descriptor);
// Adds FD_CLOEXEC to the descriptor's flags; false with errno set.
bool Platform_SetCloseOnExec(int descriptor);

struct Stream;
// A read-only, seekable Stream over an open descriptor. Reads use pread(2)
// at the stream's own position, so the descriptor's offset is left alone;
// the descriptor stays the caller's and must outlive the stream. Null for a
// negative descriptor.
Stream* Platform_CreateDescriptorStream(int descriptor);
// Frees the stream (not the descriptor) and clears the pointer; null
// accepted.
void Platform_DeleteDescriptorStream(Stream** stream);
