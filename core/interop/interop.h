// The interop bridge: the native end of the script interface.
//
// Pages create script objects by class name, call their methods with JSON
// requests, release them, and receive native events back as batches of JSON.
// The bridge keeps one registry per process: the libraries whose factories
// create script objects, the live objects by instance id, the named script
// callbacks, the execute callbacks through which batches reach the pages, and
// the queue of events waiting for the next batch.
//
// A script call's arguments are a Dictionary with "method" (the method name)
// and the named arguments; the bridge adds the private integer "#methodHash",
// the CRC-32 of the method name. Bindings answer under "returnValue".
//
// Everything runs on the main thread, except that the instance checks and
// releases may come from any thread (the counts are atomic; the records are
// only removed on the main thread, by Interop_Process).
#pragma once

#include <ostream>

#include "core/runtime/core-class.h"

// A factory: true when it serves the class. It may write the object's id
// into the buffer (at most size - 1 characters) and sets the functions and
// the object it needs; all outputs are cleared before the call. The execute
// user and function let it register an execute callback for its objects.
using InteropExecuteFunc = bool (*)(void* user, const char* callback_id, const char* json);
using InteropInvokeFunc = bool (*)(void* object, void* arguments, void* result);
using InteropReleaseFunc = int (*)(void** object);
using InteropProcessFunc = bool (*)(void* object);
using InteropCreateInstanceFunc = bool (*)(const char* class_name, char* id, int id_size, void* execute_user,
                                           InteropExecuteFunc execute, InteropInvokeFunc* invoke,
                                           InteropReleaseFunc* release, InteropProcessFunc* process, void** object);
// Library hooks: the host functions by name, options by path, load and unload.
using InteropSetOverrideFunc = bool (*)(const char* name, void* function);
using InteropSetOptionFunc = bool (*)(const char* name, void* value);
using InteropLoadFunc = bool (*)();
using InteropUnloadFunc = bool (*)();
// The function of a script callback.
using InteropCallbackFunc = void (*)(void* user, void* dictionary);

constexpr unsigned kInteropLibraryClassTag = 0x645de094;
constexpr unsigned kInteropInstanceClassTag = 0x8d9efcdd;
constexpr unsigned kInteropCallbackClassTag = 0x76d1abff;
constexpr unsigned kInteropExecuteCallbackClassTag = 0x021f58fa;

struct InteropLibrary;
struct InteropCallback;
struct InteropExecuteCallback;

// Writes events' private items with their plain keys from now on. True.
bool Interop_Init();
// The configuration handed to libraries as options (not owned). True.
bool Interop_SetConfigHandle(void* dictionary);
bool Interop_SetVerbose(bool verbose);
// Tear-down: withdraws pending passes, unloads the libraries, frees every
// callback, queued event and remaining instance, and leaves the registry
// empty. Running unload threads are joined within the unload deadline while
// the global queue and the notification center are flushed (an unload may
// fire across threads); one that does not end is abandoned with its module
// mapped. Other libraries' unload hooks run on the main thread. Main thread.
// True.
bool Interop_Remove();

// Registers a built-in library: hands the override setter the host
// functions, calls load, and hands the option setter every leaf of the
// configuration. Null (and an ERROR) when the factory is null.
InteropLibrary* Interop_Add(const char* name, InteropLoadFunc load, InteropUnloadFunc unload,
                            InteropCreateInstanceFunc factory, InteropSetOverrideFunc set_override,
                            InteropSetOptionFunc set_option);
// Plug-in modules. A module is opened once, judged on its descriptor by the
// module check (and, while the security switch is on, refused when writable
// by group or others or owned by neither this user nor root), then loaded
// from that descriptor, so the bytes judged are the bytes mapped. Without a
// check a module is refused while the security switch is on and loaded with
// a WARNING otherwise. Its exports "Interop_CreateInstance" (required),
// "Interop_SetOverride", "Interop_SetOption", "Interop_Load" and
// "Interop_Unload" are registered as Interop_Add does, under the path.
// Loading the same file again answers the same handle with one more
// reference; a library whose last reference is gone is refused until its
// record is freed. Null (and an ERROR) on failure. Main thread.
InteropLibrary* Interop_LoadLibrary(const char* path);
// Judges an open module file; true accepts it. Null: none.
using InteropModuleCheckFunc = bool (*)(int descriptor, const char* path);
void Interop_SetModuleCheck(InteropModuleCheckFunc check);
// Requests one removal of the plug-in module of that path (equal length,
// any case); built-in libraries never match. Each pass then drops one
// reference once no script object of the library lives and no pin holds
// it; the last reference runs "Interop_Unload" on its own thread (at most 4
// at once; on the main thread when none can start) and a later pass closes
// the module on the main thread. False for an unknown name.
bool Interop_FreeLibraryByName(const char* name);
// Calls the library's option setter, when it has one; true. Fatal for a
// null or foreign handle.
bool Interop_SetLibraryOption(InteropLibrary* library, const char* name, void* value);
// Calls every library's option setter in list order over a snapshot of the
// list (a setter may load or create); true. Main thread.
bool Interop_DispatchSetOption(const char* name, void* value);
// Pins the plug-in library whose module holds `address` (a function native
// code keeps calling), blocking its removal like a live script object; the
// library, or null when no plug-in holds the address or its unload has
// begun. Main thread.
InteropLibrary* Interop_PinLibraryOfAddress(const void* address);
// Drops a pin; true. Fatal for a null or foreign handle.
bool Interop_UnpinLibrary(InteropLibrary* library);
// How long tear-down waits for unload threads in all (120000 ms by default).
void Interop_SetUnloadDeadline(int milliseconds);

// Writes a new id of 32 lowercase hexadecimal digits and a NUL; false when
// the buffer holds less than 33 characters.
bool Interop_GenerateInstanceId(char* buffer, int size);

// Creates an object of the class unless a live one has the id already (an
// id "undefined" in any case counts as none). `id` is in/out (kClassIdSize
// characters); it is left unchanged when no factory accepts. Main thread.
bool Interop_DispatchCreateInstance(const char* class_name, char* id, void* requester, void* execute_user,
                                    InteropExecuteFunc execute);
bool Interop_DispatchHasInstance(const char* id);
// Drops one reference; the next pass removes an object without references.
bool Interop_DispatchReleaseInstance(const char* id);
// Empties the result and calls the object's invoke function; its result.
// Main thread.
bool Interop_DispatchInvoke(const char* id, void* arguments, void* result);
// The request parsed as JSON, the result written to `output` as compact
// JSON. True when all succeeded; nothing is written when the call fails.
bool Interop_DispatchInvokeJSON(const char* id, const char* request, std::ostream* output);
// Objects created for the requester, dead ones not yet removed included.
// Main thread.
int Interop_InstancesActiveInRequester(void* requester);
// Removes the requester's objects whatever their counts; null removes every
// object. Main thread.
void Interop_RemoveInstancesActiveInRequester(void* requester);

// The live callback of that id with one more reference, or a new one (named
// by the id, or a new GUID for a null or empty id).
InteropCallback* Interop_AddCallback(const char* id, void* user, InteropCallbackFunc function);
// The live callback of that id (without regard to case), or null. Adds no
// reference.
InteropCallback* Interop_GetCallbackById(const char* id);
void Interop_RaiseCallback(InteropCallback* callback, void* dictionary);
// Drops one reference and clears *callback; the new count. A callback
// without references is freed by the next pass.
int Interop_ReleaseCallback(InteropCallback** callback);
const char* Interop_GetCallbackId(InteropCallback* callback);

// Registers a receiver of batches; false (and a null handle) when the same
// user and function are registered already. Main thread.
bool Interop_AddExecuteCallback(InteropExecuteCallback** callback, void* user, InteropExecuteFunc function);
// Unregisters and frees it and clears *callback; 0. Main thread.
int Interop_RemoveExecuteCallback(InteropExecuteCallback** callback);
int Interop_GetExecuteCallbackCount();

// Queues a reference of the event for the next batch and schedules a pass on
// the global queue; the result of the scheduling. Main thread.
bool Interop_Execute(void* user, void* dictionary);
// One pass: objects' process functions and removals, dead callbacks, then
// one batch to every execute callback. Each part stops after about 0.1 s
// and continues in a later pass. Main thread. True.
bool Interop_Process();
// Whether the next pass has work: an object with a process function, a
// removal, a library to unload, a dead callback or a queued event. Main
// thread.
bool Interop_HasProcessWork();
