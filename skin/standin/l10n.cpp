/*
 * Turns a localisation key into text from the attached skin's locale files. LocalizeString walks a
 * fixed list of locale codes, from the user's own to plain English, and asks FindTable for each
 * code's table. FindTable parses a table the first time its code is needed and keeps it until
 * Reset clears the cache. A key found in no table comes back unchanged, so callers get something
 * to show.
 */
#include "skin/l10n.h"

#include <algorithm>
#include <cctype>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/platform/platform-info.h"
#include "core/runtime/log.h"
#include "core/text/strw.h"
#include "skin/files/skin-file.h"

namespace skin {
namespace {

// Reads one locale file of the skin into `table`; false when it does not
// open or parse. Locale files hold JSON whatever their extension.
bool LoadTable(const std::string& path, std::unordered_map<std::string, std::string>& table) {
  std::string text;
  if (!SkinFile_ReadText(path.c_str(), &text)) return false;
  void* document = Dictionary_Create();
  Dictionary_SetPrivateKeys(document, false);
  core::JSON reader(document);
  const bool parsed = reader.Load(std::string_view(text));
  if (parsed) {
    void* item = nullptr;
    for (bool more = Dictionary_ItemGetFirst(document, &item); more;
         more = Dictionary_ItemGetNext(document, item, &item)) {
      const auto& key = Dictionary_ItemGetKey(document, item);
      const auto& value = Dictionary_ItemGetString(document, item);
      if (!key || !value) continue;
      // "_note_": "UNUSED" marks a comment of the translators.
      if (key->size() >= 2 && key->front() == '_' && key->back() == '_' && *value == "UNUSED") continue;
      // Values may hold HTML entities and are decoded once here, so lookups return plain text.
      std::string decoded = *value;
      table[*key] = core::DecodeHtml(decoded);
    }
  }
  Dictionary_Release(&document);
  return parsed;
}

std::string Cased(std::string text, int (*change)(int)) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [change](unsigned char c) { return static_cast<char>(change(c)); });
  return text;
}

}  // namespace

L10N& L10N::Get() {
  static L10N l10n;
  return l10n;
}

const L10N::Table& L10N::FindTable(const std::string& code) {
  const auto found = tables_.find(code);
  if (found != tables_.end()) return found->second;
  // The empty table is not cached here, so a lookup made before the skin is attached does not hide
  // its locale files later.
  if (!SkinFile_IsAttached()) {
    static const Table kEmpty;
    return kEmpty;
  }
  Table table;
  if (!LoadTable("locale/" + code + ".yaml", table)) LoadTable("locale/" + code + ".json", table);
  // A code without any file is cached as an empty table, so its files are tried once and not at
  // each lookup.
  return tables_.emplace(code, std::move(table)).first->second;
}

std::string L10N::LocalizeString(const char* key) {
  CHECK_POINTER(key);
  const std::string language = Cased(Platform_GetUserLang(), ::tolower);
  const std::string country = Cased(Platform_GetUserCountry(), ::toupper);
  // Language "de" with country "at" tries "de-AT", "de", "en-US" and "en" in that order.
  for (const std::string& code : {language + "-" + country, language, std::string("en-US"), std::string("en")}) {
    const Table& table = FindTable(code);
    const auto found = table.find(key);
    if (found != table.end()) return found->second;
  }
  LOG_DEBUG("Failed to localize (%s)", key);
  return key;
}

void L10N::Reset() { tables_.clear(); }

}  // namespace skin
