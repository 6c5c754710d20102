// Handles: the header every reference-counted handle object starts with,
// reference counting, instance ids and the per-handle log prefix.
//
// A handle is a pointer to an object whose first member is a ClassStruct.
// Because the id is the first field, a handle read as a NUL-terminated text
// is the object's instance id.
//
// The pattern every handle family follows:
//   create:  zero-filled MEMORY_ALLOC, tag and count 1, Class_TrackInstance
//            when scripts, notifications or the peer process may name the
//            object, Class_SetDeleteCallback with the family's delete function;
//   add-ref: Class_AddRef; release: Class_Release on the caller's location;
//   delete:  checks the tag, tears down, Class_UntrackInstance when tracked,
//            MEMORY_FREE, stores null in the location, returns true;
//   every public function first checks the handle with CHECK_CLASS.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Size of the id field: 32 lowercase hexadecimal digits, a NUL and padding.
constexpr size_t kClassIdSize = 36;
// Length of the id text and of the instance tracker's key.
constexpr size_t kClassIdLength = 32;

struct ClassStruct {
  // Leaves every field as it is: for headers of zero-filled blocks.
  ClassStruct() = default;
  // Keeps the header untouched when `keep` is true; otherwise clears the id
  // and sets the count to 1 (the owner writes the tag).
  explicit ClassStruct(bool keep);
  // Clears the id and sets the tag, a count of 1 and the delete callback.
  ClassStruct(uint32_t tag, bool (*delete_callback)(void** location));

  char id[kClassIdSize];       // instance id text; empty when the object has none
  uint32_t tag;                // class tag of the handle family
  int32_t count;               // reference count, 1 after creation
  bool (*del)(void** location);  // called with the last reference's location
};

static_assert(offsetof(ClassStruct, tag) == kClassIdSize, "the tag follows the 36-byte id");

// Adds a reference and returns the handle; null for null. Fatal when the
// count was already 0 or less (the object is being destroyed).
void* Class_AddRef(void* handle);
// Drops the reference held in *location and sets *location to null, also
// when references remain; returns the new count. The release that takes the
// count to 0 calls the delete callback with the location, which frees the
// object. Fatal for a null location, a null handle or a missing callback.
int Class_Release(void** location);
// Replaces the delete callback; true.
bool Class_SetDeleteCallback(void* handle, bool (*delete_callback)(void** location));

// Gives the handle a new instance id and enters it in the process's instance
// tracker; true. Only the id field of the handle is touched, so any object
// that starts with a 36-byte id field may be tracked.
bool Class_TrackInstance(void* handle);
// Takes the handle out of the tracker and clears its id; true. Fatal when the
// handle's id is not in the tracker.
bool Class_UntrackInstance(void* handle);
// The object entered under the first 32 characters of `id`, or null (also for
// a null or unknown id). Ids compare exactly: they are lower case.
void* Class_ConvertFromInstanceId(const char* id);
// The handle's id text: the handle itself, unless a conversion is installed
// in g_convert_to_instance_id.
const char* Class_ConvertToInstanceId(void* handle);

// Whether `match` answers true for any tracked object (under the tracker's
// lock: it must not track or untrack).
bool Class_AnyTrackedInstance(bool (*match)(void* user, void* handle), void* user);

// Marks the module initialised (called by Debug_Init); fatal when it already
// is. Handles may be tracked before and after.
void Class_Init();
// Restores the tracker's own operations, removes an installed id conversion
// and marks the module uninitialised (called by Debug_Remove). The tracked
// objects stay tracked.
void Class_Remove();

// Replaceable tracker operations, so that several builds of the core in one
// process can share one tracker. They start bound to this module's tracker.
extern bool (*g_track_instance)(void* handle);
extern bool (*g_untrack_instance)(void* handle);
extern void* (*g_convert_from_instance_id)(const char* id);
// Empty by default.
extern const char* (*g_convert_to_instance_id)(void* handle);

// Log prefix record embedded in handles that log; the family fills it on the
// object's first log call.
struct ClassPrintStruct {
  const char* id;      // the owning object's id text (the object itself)
  const char* name;    // component name: prefix and verbose filter key
  const char* suffix;  // shown after the id; null for none
  int verbose;         // cached verbose level: -1 not asked yet, -2 not listed
  void* print_user;    // first argument of print (the object)
  bool (*print)(void* user, const char* format, ...);  // writes one DEBUG line
};

// The print function of most families: the line to the process log at
// level DEBUG. True.
bool ClassPrint_PrintDebug(void* user, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Fills a record whose print function is still unset, as a family does on
// its object's first log call: `id` and `name`, verbose level not asked yet,
// ClassPrint_PrintDebug with `user` (the object). A filled record stays as
// it is.
void ClassPrint_Prepare(ClassPrintStruct* record, const char* id, const char* name, void* user);
// Whether the record's component has a verbose level of at least `level`.
// The first call asks the log and caches the answer in the record.
bool ClassPrint_IsVerboseLevel(ClassPrintStruct* record, int level);
// Whether a line printed through the record can be written: false only when
// its print function is ClassPrint_PrintDebug and the process log takes no
// DEBUG line, so callers may skip building what nobody would take.
bool ClassPrint_IsTaken(const ClassPrintStruct* record);
// Formats the message and prints it line by line through the record's print
// function, each line as "<name>.<id:8>[.<suffix>] - <4 x indent blanks><line>".
// A run of line breaks is one break and empty pieces are skipped; an empty
// message prints one empty line. An object without id shows the low 32 bits
// of the print user as 8 hex digits instead; nothing is formatted when
// ClassPrint_IsTaken says no. True.
bool ClassPrint_VLog(const ClassPrintStruct* record, int indent, const char* format, va_list args);
