#include "skin/l10n.h"

namespace skin {

L10N& L10N::Get() {
  static L10N l10n;
  return l10n;
}

std::string L10N::LocalizeString(const char* key) { return key; }

void L10N::Reset() { tables_.clear(); }

}  // namespace skin
