// Raw threads and sleeping for the portable layers.
//
// Thread ids are the kernel's thread ids (gettid), unique among the live
// threads of the system. Thread failures answer false with errno left for
// Platform_GetLastError.
#pragma once

#include <pthread.h>

// Starts a joinable thread running function(argument). On success `*handle`
// is the thread and `*id` its thread id, known before this returns and equal
// to what Platform_ThreadGetCurrentId answers inside the thread (the thread
// records it before it calls the function). On failure both are cleared.
// Fatal for null outputs or function.
bool Platform_ThreadBegin(void* (*function)(void*), void* argument, int* id, pthread_t* handle);
// Waits for the thread to end. True.
bool Platform_ThreadJoin(pthread_t handle);
// Runs on every thread Platform_ThreadBegin starts: with true before its
// function, with false after it returned (null: none). Crash reporting gives
// each thread its alternate signal stack through it.
using PlatformThreadHook = void (*)(bool starting);
void Platform_SetThreadHook(PlatformThreadHook hook);
// The calling thread's id.
int Platform_ThreadGetCurrentId();
// Names the calling thread; the system keeps the first 15 bytes (cut at a
// character boundary).
bool Platform_ThreadSelfSetDescription(const char* name);
// Called once at the start of every core thread. Returns the thread's
// current scheduling priority (its nice value). With `background` the
// thread's priority is lowered (never raised) to a fifth of the way from the
// lowest priority to the highest; a refusal is logged.
int Platform_ThreadContainerStart(bool background);
// Sets the thread's priority back to `priority`; whether that succeeded.
bool Platform_ThreadContainerEnd(int priority);
// Called by the core thread loop on every tick. True.
bool Platform_ThreadTick(void* ignored);

// Sleeps that many milliseconds; an interrupted sleep is not resumed.
void Platform_SleepMS(int milliseconds);
// Sleeps 1 millisecond.
void Platform_Yield();
// Replaces the sleep (null: the system's) and returns the previous one.
// Tests install a sleep that only advances their clock.
using PlatformSleep = void (*)(int milliseconds);
PlatformSleep Platform_SetSleep(PlatformSleep sleep);
