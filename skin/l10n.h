// Localisation: native texts a user sees are written as keys such as
// "Host_WebServerTimeout" and translated through the skin's locale tables.
//
// Stand-in until the skin subsystem exists: the tables are the skin's
// "locale/<code>.yaml" files, else "locale/<code>.json" (JSON objects; their
// top-level string values are the translations, HTML entities decoded),
// looked up for the user's language and country ("de-AT", then "de"), then
// "en-US", then "en"; without a translation the key itself is the answer
// (one DEBUG line). The language and country are the user's locale's; there
// are no overrides yet. A table is read once per skin: tables asked for while
// no skin is attached are not kept. Main thread.
#pragma once

#include <map>
#include <string>
#include <unordered_map>

namespace skin {

class L10N {
 public:
  static L10N& Get();

  // The translation of `key`, or the key itself. A null key is fatal.
  std::string LocalizeString(const char* key);
  // Drops every loaded table (they are read again on next use).
  void Reset();

 private:
  using Table = std::unordered_map<std::string, std::string>;
  const Table& FindTable(const std::string& code);

  std::map<std::string, Table> tables_;
};

}  // namespace skin
