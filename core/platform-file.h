// Platform file primitives.
#pragma once

// open(2) of `path` with `flags`; `share` is ignored; `permission` grants
// 0x100 read, 0x80 write, 0x40 execute to user, group and other, less the
// creation mask. -1 on failure.
int Platform_Open(const char* path, int flags, int share, int permission);
