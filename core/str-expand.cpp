// Until the key providers exist no macro resolves, so every text stays as
// written.
#include "core/str-expand.h"

std::string String_Expand(std::string_view text, void* user, StringExpandProvider provider) {
  return std::string(text);
}
