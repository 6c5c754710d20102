/* The interop plug-in module contract in plain C: the exports a module
 * offers and the host functions it receives. A module links against nothing
 * of the host; everything it needs arrives through Interop_SetOverride, and
 * every Dictionary operation through the table each container carries
 * (core/data/dictionary-abi.h).
 *
 * Exports, looked up by these exact names:
 *   Interop_CreateInstance  required: the factory (InteropAbiCreateInstance)
 *   Interop_SetOverride     optional: receives the host functions below
 *   Interop_SetOption       optional: receives options (dotted paths and
 *                           their value texts, one call per leaf)
 *   Interop_Load            optional: called once after registration
 *   Interop_Unload          optional: called at removal, normally on a
 *                           thread of its own; it may fire notifications
 *
 * The host functions arrive in this order, each as (name, function):
 *   1 "Debug_Print"   2 "Debug_Flags"   3 "Class_ConvertFromInstanceId"
 *   4 "Class_ConvertToInstanceId"   5 "Class_TrackInstance"
 *   6 "Class_UntrackInstance"   7 "Authenticate_Enabled"
 *   8 "Dictionary_Create"   9 "Dictionary_Delete"   10 "Dictionary_Release"
 *   11 "NotificationCenter_AddInstanceObserver"
 *   12 "NotificationCenter_RemoveInstanceObserver"
 *   13 "NotificationCenter_AssertInstance"   14 "NotificationCenter_Fire"
 *   15 "NotificationCenter_FireAfterDelay"
 *   16 "NotificationCenter_FireWithJSON"   17 "NotificationCenter_FireWithJSONV"
 *   18 "NotificationCenter_FireAfterDelayWithJSON"
 *   19 "NotificationCenter_FireAfterDelayWithJSONV"
 *   20 "Interop_GenerateInstanceId"
 *
 * A module must remove its observers and untrack its objects before it is
 * unloaded: while any observer or tracked object lies in the module's code
 * or data, the host keeps the module mapped and logs an ERROR.
 */
#ifndef TARNEX_CORE_INTEROP_ABI_H
#define TARNEX_CORE_INTEROP_ABI_H

#include <stdarg.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Script objects. */
typedef bool (*InteropAbiExecute)(void* user, const char* callback_id, const char* json);
typedef bool (*InteropAbiInvoke)(void* object, void* arguments, void* result);
typedef int (*InteropAbiRelease)(void** object);
typedef bool (*InteropAbiProcess)(void* object);

/* The exports. */
typedef bool (*InteropAbiCreateInstance)(const char* class_name, char* id, int id_size, void* execute_user,
                                         InteropAbiExecute execute, InteropAbiInvoke* invoke,
                                         InteropAbiRelease* release, InteropAbiProcess* process, void** object);
typedef bool (*InteropAbiSetOverride)(const char* name, void* function);
typedef bool (*InteropAbiSetOption)(const char* name, void* value);
typedef bool (*InteropAbiLoad)(void);
typedef bool (*InteropAbiUnload)(void);

/* The host functions. */
typedef bool (*InteropAbiNotificationCallback)(void* user, const char* type, const char* notification,
                                               const char* sender, void* dictionary);
typedef bool (*InteropAbiDebugPrint)(const char* text);
typedef int (*InteropAbiDebugFlags)(void);
typedef void* (*InteropAbiConvertFromInstanceId)(const char* id);
typedef const char* (*InteropAbiConvertToInstanceId)(void* handle);
typedef bool (*InteropAbiTrackInstance)(void* handle);
typedef bool (*InteropAbiUntrackInstance)(void* handle);
typedef bool (*InteropAbiAuthenticateEnabled)(void);
typedef void* (*InteropAbiDictionaryCreate)(void);
typedef int (*InteropAbiDictionaryRelease)(void** dictionary);
typedef bool (*InteropAbiAddInstanceObserver)(const char* type, const char* notification, const char* sender,
                                              void* user, InteropAbiNotificationCallback callback);
typedef bool (*InteropAbiRemoveInstanceObserver)(const char* type, const char* notification, const char* sender,
                                                 void* user, InteropAbiNotificationCallback callback);
typedef bool (*InteropAbiAssertInstance)(const char* name);
typedef bool (*InteropAbiFire)(const char* type, const char* notification, const char* sender, void* dictionary);
typedef bool (*InteropAbiFireAfterDelay)(const char* type, const char* notification, const char* sender, int delay,
                                         void* dictionary);
typedef bool (*InteropAbiFireWithJSON)(const char* type, const char* notification, const char* sender,
                                       const char* format, ...);
typedef bool (*InteropAbiFireWithJSONV)(const char* type, const char* notification, const char* sender,
                                        const char* format, va_list args);
typedef bool (*InteropAbiFireAfterDelayWithJSON)(const char* type, const char* notification, const char* sender,
                                                 int delay, const char* format, ...);
typedef bool (*InteropAbiFireAfterDelayWithJSONV)(const char* type, const char* notification, const char* sender,
                                                  int delay, const char* format, va_list args);
typedef bool (*InteropAbiGenerateInstanceId)(char* buffer, int size);

#ifdef __cplusplus
}
#endif

#endif
