// Program argument texts of the task library: fields split before macros
// expand.
#include "workflow/tasks/program-arguments.h"

#include <vector>

#include "core/data/dictionary.h"
#include "core/runtime/cmdline.h"
#include "workflow/task/task.h"

// Turns one task argument into a command line: a plain string is split into fields, each is
// expanded, and the results are joined again, while other types go through the multi-string
// reader.
std::string TaskProgram_Arguments(Task* task, const char* key) {
  int type = 0;
  const char* raw = nullptr;
  if (!Task_GetArgumentType(task, key, &type)) return {};
  if (type != kDictionaryTypeString || !Task_GetArgumentPtr(task, key, &raw) || raw == nullptr) {
    return Task_GetMultiStringArgument(task, key).value_or("");
  }
  std::vector<std::string> fields;
  const int count = CommandLine_GetFieldCount(raw);
  for (int index = 0; index < count; ++index) {
    if (std::optional<std::string> field = CommandLine_GetField(raw, index)) {
      fields.push_back(Task_ExpandString(task, *field));
    }
  }
  // These point into `fields`, which must stay unchanged until the text is built.
  std::vector<char*> pointers;
  for (std::string& field : fields) pointers.push_back(field.data());
  return CommandLine_Build(static_cast<int>(pointers.size()), pointers.data());
}
