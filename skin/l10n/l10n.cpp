/*
 * Translates text keys through tables loaded on demand, one for each locale code. A lookup takes
 * the language and country from an override or from the user's settings, builds a list of codes
 * from the most specific to English, and takes the first table that has the key. Tables come from
 * the delegate, or from the disk loader when none is set, and stay cached until a reset. Loading
 * flattens nested JSON objects into dotted keys.
 */
#include "skin/l10n/l10n.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "core/core.h"
#include "core/data/dictionary-abi.h"
#include "core/data/dictionary.h"
#include "core/files/file.h"
#include "core/formats/json.h"
#include "core/platform/platform-info.h"
#include "core/runtime/log.h"
#include "core/runtime/time.h"
#include "core/text/strw.h"
#include "core/ui/native-ui.h"

namespace skin {
namespace {

constexpr double kUserLocaleCache = 5;
constexpr size_t kCodeLength = 3;

std::string Cased(std::string text, int (*change)(int)) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [change](unsigned char c) { return static_cast<char>(change(c)); });
  return text;
}

// A code part of letters only, at most three; empty for anything else.
std::string CodePart(std::string_view part) {
  // Too long a part is refused, not cut: "engl" gives an empty string, which the callers store as
  // no override.
  if (part.empty() || part.size() > kCodeLength) return {};
  for (char c : part)
    if (!std::isalpha(static_cast<unsigned char>(c))) return {};
  return std::string(part);
}

// Adds every string leaf under `prefix` (nested objects give key paths).
void AddItems(void* container, const std::string& prefix, L10NTable& table) {
  void* item = nullptr;
  for (bool more = Dictionary_ItemGetFirst(container, &item); more; more = Dictionary_ItemGetNext(container, item, &item)) {
    const auto& key = Dictionary_ItemGetKey(container, item);
    if (!key) continue;
    // A "title" inside "menu" becomes "menu.title"; top-level keys stay as they are.
    const std::string path = prefix.empty() ? *key : prefix + "." + *key;
    void* child = nullptr;
    const int type = Dictionary_ItemGetType(container, item);
    if (type == kDictionaryTypeDictionary && Dictionary_ItemGetDictionaryHandle(container, item, &child)) {
      AddItems(child, path, table);
      continue;
    }
    if (type != kDictionaryTypeString) continue;
    const auto& value = Dictionary_ItemGetString(container, item);
    if (!value) continue;
    // The size test comes first because an empty path has no front or back, and it keeps a lone
    // "_" from matching as both ends.
    if (path.size() >= 2 && path.front() == '_' && path.back() == '_' && *value == "UNUSED") continue;
    table[path] = *value;
  }
}

}  // namespace

bool L10NDelegate::AddTranslations(std::string_view text, L10NTable& table) {
  void* document = Dictionary_Create();
  Dictionary_SetPrivateKeys(document, false);
  const bool parsed = core::JSON(document).Load(text);
  if (parsed) {
    // A scratch table: a file that fails half-way adds nothing.
    L10NTable scratch;
    AddItems(document, "", scratch);
    // Entries replace those already in `table` under the same key; the rest of `table` stays.
    for (auto& [key, value] : scratch) table[key] = std::move(value);
  }
  Dictionary_Release(&document);
  return parsed;
}

bool L10NFileLoader::Load(const char* path, L10NTable& table) {
  File* file = File_Create();
  File_SetRetries(file, 1);
  std::string text;
  int64_t length = 0;
  // The limit of 2^26 bytes (64 MiB, itself refused) also keeps the length within the int that
  // File_Read takes.
  bool ok = File_Open(file, path, kFileOpenRead | kFileOpenQuietMissing | kFileOpenRegularOnly) &&
            File_Length(file, &length) && length >= 0 && length < (int64_t{1} << 26);
  if (ok) {
    text.resize(size_t(length));
    int done = 0;
    ok = length == 0 || (File_Read(file, text.data(), int(length), &done) && done == length);
  }
  File_Delete(&file);
  return ok && AddTranslations(text, table);
}

// The instance is allocated once and not destroyed, so it can still be used while other static
// objects are torn down at exit.
L10N& L10N::Get() {
  static L10N* l10n = new L10N();
  return *l10n;
}

// Tables already loaded stay in use. To have a new delegate supply them, call Reset first and then
// this; the other order drops the delegate again.
void L10N::SetDelegate(L10NDelegate* delegate) { delegate_ = delegate; }

// The decoded flags must go with the tables: a flag left set would keep a reloaded value from
// being decoded. Pointers obtained from FindString become invalid here.
void L10N::Reset() {
  delegate_ = nullptr;
  tables_.clear();
  decoded_.clear();
}

std::string L10N::GetLanguage() {
  if (!language_override_.empty()) return language_override_;
  const double now = Time_GetCurrent();
  // A negative `read_at` means not read yet. A value read at second 100 is reused until just
  // before 105.
  if (language_.read_at < 0 || now - language_.read_at >= kUserLocaleCache) {
    language_.value = Platform_GetUserLang();
    language_.read_at = now;
  }
  return language_.value;
}

std::string L10N::GetCountry() {
  if (!country_override_.empty()) return country_override_;
  const double now = Time_GetCurrent();
  if (country_.read_at < 0 || now - country_.read_at >= kUserLocaleCache) {
    country_.value = Platform_GetUserCountry();
    country_.read_at = now;
  }
  return country_.value;
}

void L10N::SetLanguage(const char* code) {
  CHECK_POINTER(code);
  const std::string_view text(code);
  // Only the first dash splits. "zh-Hant-TW" gives the language "zh" and the part "Hant-TW", which
  // CodePart refuses, so the country is again the user's.
  const size_t dash = text.find('-');
  language_override_ = CodePart(text.substr(0, dash));
  country_override_ = dash == std::string_view::npos ? std::string() : CodePart(text.substr(dash + 1));
}

void L10N::SetCountry(const char* code) {
  CHECK_POINTER(code);
  const std::string_view text(code);
  const size_t dash = text.find('-');
  // Without a dash the language override is left alone.
  if (dash == std::string_view::npos) {
    country_override_ = CodePart(text);
    return;
  }
  language_override_ = CodePart(text.substr(0, dash));
  country_override_ = CodePart(text.substr(dash + 1));
}

const std::string* L10N::FindString(const std::string& code, const std::string& key) {
  auto found = tables_.find(code);
  if (found == tables_.end()) {
    L10NTable table;
    L10NDelegate* delegate = delegate_ != nullptr ? delegate_ : &file_loader_;
    // A code that is not letters (and "-") never becomes a path.
    const bool usable = !code.empty() && std::all_of(code.begin(), code.end(), [](char c) {
      return std::isalpha(static_cast<unsigned char>(c)) || c == '-';
    });
    if (usable && !delegate->Load(("locale/" + code + ".yaml").c_str(), table))
      delegate->Load(("locale/" + code + ".json").c_str(), table);
    // The table is stored even when nothing loaded, so a missing locale costs its file lookups
    // once and not at every key.
    found = tables_.emplace(code, std::move(table)).first;
  }
  const auto entry = found->second.find(key);
  if (entry == found->second.end()) return nullptr;
  // A new flag starts false. Decoding twice would damage a value: "&amp;lt;" must end as "&lt;",
  // and a second pass would turn it into "<".
  bool& decoded = decoded_[code][key];
  if (!decoded) {
    core::DecodeHtml(entry->second);
    decoded = true;
  }
  return &entry->second;
}

std::string L10N::LocalizeString(const char* key) {
  CHECK_POINTER(key);
  const std::string language = Cased(GetLanguage(), ::tolower);
  const std::string country = Cased(GetCountry(), ::toupper);
  // For the user's "DE" and "at" the codes are "de-AT", "de", "en-US" and "en". For an American
  // user the last two repeat the first two and find their tables already cached.
  for (const std::string& code : {language + "-" + country, language, std::string("en-US"), std::string("en")}) {
    if (const std::string* value = FindString(code, key)) return *value;
  }
  LOG_DEBUG("Failed to localize (%s)", key);
  return key;
}

int L10N::MessageBox(void* owner, const char* text, const char* caption, int type) {
  L10N& l10n = Get();
  // Null is replaced first because LocalizeString treats a null key as fatal. The local strings
  // keep the text alive during the call.
  const std::string localized_text = l10n.LocalizeString(text != nullptr ? text : "");
  const std::string localized_caption = l10n.LocalizeString(caption != nullptr ? caption : "");
  return NativeWindow_MessageBoxDefault(owner, localized_text.c_str(), localized_caption.c_str(), type);
}

}  // namespace skin
