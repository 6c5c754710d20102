/* An interop library that marks its load and unload in the file named by
   TARNEX_INTEROP_MARK. */
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>

static bool Mark(const char* text) {
  const char* path = getenv("TARNEX_INTEROP_MARK");
  if (path == NULL) return false;
  FILE* file = fopen(path, "a");
  if (file == NULL) return false;
  fputs(text, file);
  fclose(file);
  return true;
}

bool Interop_Load(void) { return Mark("load;"); }
bool Interop_Unload(void) { return Mark("unload;"); }
