// The minidump writer of the crash handler: a standard minidump of a
// crashed process that is still alive (its faulting thread waits in the
// signal handler). Private to host/linux/.
//
// Streams: SystemInfo (AMD64, Linux), ThreadList (one CONTEXT_AMD64 and at
// most 64 KiB of stack per thread), ModuleList (the ELF objects of the
// process's maps, each with its GNU build id as a "BpEL" CodeView record),
// MemoryList (the stacks and the bytes around the faulting instruction),
// Exception (signal number, si_code, fault address), MiscInfo (process id)
// and the Linux streams for /proc/<pid>/status and /proc/<pid>/maps. No
// environment, command line or heap memory is written: where a stack copy
// reaches the strings of the command line and the environment (the top of
// the main thread's stack, at the addresses the record names), those bytes
// are zeros.
//
// Every thread is seized with ptrace and its registers read; stacks are read
// with process_vm_readv. When ptrace is refused the dump holds the faulting
// thread alone, from the record's copy of its context and stack.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

#include "host/linux/crash-channel-internal.h"

namespace host::crash {

// The dump of process `pid` whose faulting thread filled `record`; true
// when the dump holds at least the faulting thread. `*ptraced` tells whether
// the other threads could be seized. Runs in the handler process.
bool Minidump_Write(pid_t pid, const CrashRecord& record, std::vector<uint8_t>* dump, bool* ptraced);

}  // namespace host::crash
