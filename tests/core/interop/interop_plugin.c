/* An interop plug-in module built apart from the host: it links against
 * nothing of ours and reaches the host through the functions it is handed.
 *
 * Variants (compile definitions):
 *   PLUGIN_BUILD=n         Plugin_Build answers n (two builds differ there)
 *   PLUGIN_NO_FACTORY      no Interop_CreateInstance
 *   PLUGIN_NO_UNLOAD       no Interop_Unload
 *   PLUGIN_BLOCKING_UNLOAD the unload waits until Plugin_ReleaseUnload
 *   PLUGIN_FIRING_UNLOAD   the unload fires "Plugin"/"Unload" (waits for the
 *                          main thread to deliver it)
 *   PLUGIN_LEFT_OBSERVER   the load adds an observer it never removes
 *
 * Class "Plugin.Echo": methods "hosts" (the host names received, joined by
 * blanks), "options" (name=value pairs received, joined by blanks), "build".
 * With the option "plugin.record" set to a path, the unload appends
 * "unload <thread id>" to that file. */
#define _GNU_SOURCE
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "core/data/dictionary-abi.h"
#include "core/interop/interop-abi.h"

#ifndef PLUGIN_BUILD
#define PLUGIN_BUILD 1
#endif

#define EXPORT __attribute__((visibility("default")))

static char g_hosts[2048];
static char g_options[2048];
static char g_record[1024];
static InteropAbiFire g_fire;
static InteropAbiAddInstanceObserver g_add_observer;
static int g_object;

static void Append(char* buffer, size_t size, const char* text) {
  size_t used = strlen(buffer);
  if (used != 0 && used + 1 < size) buffer[used++] = ' ';
  snprintf(buffer + used, size - used, "%s", text);
}

EXPORT int Plugin_Build(void) { return PLUGIN_BUILD; }

EXPORT bool Interop_SetOverride(const char* name, void* function) {
  Append(g_hosts, sizeof g_hosts, name);
  if (strcmp(name, "NotificationCenter_Fire") == 0) g_fire = (InteropAbiFire)function;
  if (strcmp(name, "NotificationCenter_AddInstanceObserver") == 0)
    g_add_observer = (InteropAbiAddInstanceObserver)function;
  return true;
}

EXPORT bool Interop_SetOption(const char* name, void* value) {
  char pair[512];
  snprintf(pair, sizeof pair, "%s=%s", name, (const char*)value);
  Append(g_options, sizeof g_options, pair);
  if (strcmp(name, "plugin.record") == 0) snprintf(g_record, sizeof g_record, "%s", (const char*)value);
  return true;
}

#ifdef PLUGIN_LEFT_OBSERVER
static bool Observe(void* user, const char* type, const char* notification, const char* sender, void* dictionary) {
  (void)user, (void)type, (void)notification, (void)sender, (void)dictionary;
  return true;
}
#endif

EXPORT bool Interop_Load(void) {
#ifdef PLUGIN_LEFT_OBSERVER
  g_add_observer("Plugin", "Anything", "Global", NULL, Observe);
#endif
  return true;
}

#ifndef PLUGIN_NO_UNLOAD
#ifdef PLUGIN_BLOCKING_UNLOAD
static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_released_cond = PTHREAD_COND_INITIALIZER;
static int g_released;

EXPORT void Plugin_ReleaseUnload(void) {
  pthread_mutex_lock(&g_lock);
  g_released = 1;
  pthread_cond_broadcast(&g_released_cond);
  pthread_mutex_unlock(&g_lock);
}
#endif

EXPORT bool Interop_Unload(void) {
#ifdef PLUGIN_BLOCKING_UNLOAD
  pthread_mutex_lock(&g_lock);
  while (!g_released) pthread_cond_wait(&g_released_cond, &g_lock);
  pthread_mutex_unlock(&g_lock);
#endif
#ifdef PLUGIN_FIRING_UNLOAD
  g_fire("Plugin", "Unload", "Global", NULL);
#endif
  if (g_record[0] != '\0') {
    FILE* file = fopen(g_record, "a");
    if (file != NULL) {
      fprintf(file, "unload %ld\n", (long)gettid());
      fclose(file);
    }
  }
  return true;
}
#endif

static bool Invoke(void* object, void* arguments, void* result) {
  (void)object;
  const DictionaryVtbl* table = Dictionary_GetVtbl(arguments);
  const char* method = NULL;
  if (!table->GetStringPtrByKey(arguments, "method", &method) || method == NULL) return false;
  if (strcmp(method, "hosts") == 0) return table->SetStringByKey(result, "returnValue", g_hosts);
  if (strcmp(method, "options") == 0) return table->SetStringByKey(result, "returnValue", g_options);
  if (strcmp(method, "build") == 0) return table->SetIntByKey(result, "returnValue", PLUGIN_BUILD);
  return false;
}

static int Release(void** object) {
  *object = NULL;
  return 0;
}

#ifndef PLUGIN_NO_FACTORY
EXPORT bool Interop_CreateInstance(const char* class_name, char* id, int id_size, void* execute_user,
                                   InteropAbiExecute execute, InteropAbiInvoke* invoke, InteropAbiRelease* release,
                                   InteropAbiProcess* process, void** object) {
  (void)id, (void)id_size, (void)execute_user, (void)execute, (void)process;
  if (strcmp(class_name, "Plugin.Echo") != 0) return false;
  *invoke = Invoke;
  *release = Release;
  *object = &g_object;
  return true;
}
#endif
