// Localisation: native texts a user sees are written as keys such as
// "Host_WebServerTimeout" and translated through per-language tables read
// from locale files ("locale/<code>.yaml", else "locale/<code>.json"; both
// hold JSON). A key is looked up for language-COUNTRY, then the language,
// then "en-US", then "en"; without a translation the key itself is the
// answer (one DEBUG line). Only string values enter a table (nested objects
// give key paths); a key "_x_" whose value is "UNUSED" is a translators'
// note and skipped. A value's HTML entities are decoded once, when it is
// first answered. A file that does not parse adds nothing: it is read into a
// scratch table that is dropped.
//
// The files come from a delegate: the skin application reads them from the
// attached skin; the built-in loader reads them from disk. Language and
// country codes are letters only (at most 3; anything else is ignored, as
// the codes form file names); without overrides they are the user's, read
// again at most every 5 seconds. Main thread.
#pragma once

#include <map>
#include <string>
#include <unordered_map>

namespace skin {

using L10NTable = std::unordered_map<std::string, std::string>;

class L10NDelegate {
 public:
  virtual ~L10NDelegate() = default;
  // Fills `table` from the locale file `path`; false when it does not open
  // or parse.
  virtual bool Load(const char* path, L10NTable& table) = 0;
  // Parses `text` (JSON) into `table` with the entry rule above; false (and
  // `table` unchanged) when it does not parse.
  static bool AddTranslations(std::string_view text, L10NTable& table);
};

// Reads locale files from disk.
class L10NFileLoader : public L10NDelegate {
 public:
  bool Load(const char* path, L10NTable& table) override;
};

class L10N {
 public:
  static L10N& Get();

  // Null restores the built-in loader. The delegate is borrowed.
  void SetDelegate(L10NDelegate* delegate);
  // The built-in loader and every table dropped; the overrides stay.
  void Reset();

  std::string GetLanguage();
  std::string GetCountry();
  // "pt-BR" sets both; "fr" sets the language and clears the country.
  void SetLanguage(const char* code);
  // "pt-BR" sets both; "BR" only the country.
  void SetCountry(const char* code);

  // The translation of `key`, or the key itself. A null key is fatal.
  std::string LocalizeString(const char* key);
  // The entry of one language's table (loaded on first use); null when
  // absent.
  const std::string* FindString(const std::string& code, const std::string& key);

  // The message-box override (core/ui/native-ui.h): text and caption
  // localised as keys, then the layer's default box.
  static int MessageBox(void* owner, const char* text, const char* caption, int type);

 private:
  struct Cached {
    std::string value;
    double read_at = -1;
  };

  L10NDelegate* delegate_ = nullptr;
  L10NFileLoader file_loader_;
  std::map<std::string, L10NTable> tables_;
  std::map<std::string, std::unordered_map<std::string, bool>> decoded_;
  std::string language_override_;
  std::string country_override_;
  Cached language_;
  Cached country_;
};

}  // namespace skin
