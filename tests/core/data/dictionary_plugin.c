/* A plug-in built apart from the host: it links against nothing of ours and
 * reaches a host Dictionary only through the table every container carries. */
#include <string.h>

#include "core/data/dictionary-abi.h"

/* Returns 0 on success, else the number of the step that failed. */
__attribute__((visibility("default"))) int PluginFillDictionary(void* dictionary, char* name, int name_size) {
  const DictionaryVtbl* table = Dictionary_GetVtbl(dictionary);
  void* child = NULL;
  void* item = NULL;
  if (!table->AddDictionary(dictionary, "plugin", &child, &item) || child == NULL) return 1;
  if (Dictionary_GetVtbl(child) != table) return 2;
  if (!table->SetStringByKey(child, "name", "from C")) return 3;
  if (!table->SetIntByPath(dictionary, "plugin.nested.count", 42)) return 4;
  char tiny[1] = {'x'};
  if (!table->CopyStringByKey(child, "name", tiny, (int)sizeof tiny) || tiny[0] != '\0') return 5;
  if (!table->CopyStringByPath(dictionary, "plugin.name", name, name_size)) return 6;
  int count = 0;
  if (!table->GetInt32ByPath(dictionary, "plugin.nested.count", &count) || count != 42) return 7;
  void* added = NULL;
  if (!table->AddBoolean(child, "flag", true, &added) || !table->ItemSetNull(child, added)) return 8;
  return 0;
}
