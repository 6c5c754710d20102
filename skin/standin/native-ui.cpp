#include "skin/native-ui.h"

#include <cstdio>
#include <string>

#include "core/runtime/log.h"
#include "skin/l10n/l10n.h"

namespace {

std::string Localized(const char* key) { return skin::L10N::Get().LocalizeString(key != nullptr ? key : ""); }

// One line: breaks inside a translation become blanks.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

// The answer of a box no one can see, by its buttons (the low 4 bits).
int ConsoleAnswer(int style) {
  switch (style & 0xf) {
    case 1:  // OK, Cancel
    case 3:  // Yes, No, Cancel
      return 2;
    case 4:  // Yes, No
      return 7;
    default:
      return 0;
  }
}

}  // namespace

bool NativeUI_Init() { return true; }

bool NativeUI_Remove() { return true; }

int NativeWindow_MessageBox(void* owner, const char* text, const char* caption, int style) {
  const std::string line = OneLine(Localized(caption) + ": " + Localized(text));
  LOG_DEBUG("%s", line.c_str());
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  return ConsoleAnswer(style);
}
