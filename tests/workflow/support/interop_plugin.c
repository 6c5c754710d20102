/* An interop library that marks its load, unload and the options it is
   handed ("name=value;") in the file named by TARNEX_INTEROP_MARK. */
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>

static bool Mark(const char* text, const char* more) {
  const char* path = getenv("TARNEX_INTEROP_MARK");
  if (path == NULL) return false;
  FILE* file = fopen(path, "a");
  if (file == NULL) return false;
  fputs(text, file);
  if (more != NULL) fprintf(file, "=%s", more);
  fputs(";", file);
  fclose(file);
  return true;
}

bool Interop_Load(void) { return Mark("load", NULL); }
bool Interop_Unload(void) { return Mark("unload", NULL); }
bool Interop_SetOption(const char* name, void* value) { return Mark(name, (const char*)value); }
bool Interop_CreateInstance(const char* class_name, char* id, int id_size, void* execute_user, void* execute,
                            void* invoke, void* release, void* process, void** object) {
  (void)class_name, (void)id, (void)id_size, (void)execute_user, (void)execute;
  (void)invoke, (void)release, (void)process, (void)object;
  return false;
}
