// Media types of file names, from a fixed table of extensions.
//
// Find maps a name's extension (compared without case) to its media type;
// names without an extension, or with one not in the table, give
// "application"/"octet-stream". ContainsText tells whether a body of a media
// type may be shown as text.
//
// Threading: the table is built once on first use (guarded against
// concurrent first calls) and only read afterwards; both functions may be
// called from any thread.
#pragma once

#include <string_view>

namespace core {

class Mime {
 public:
  struct MediaType {
    const char* type;     // "text"
    const char* subtype;  // "plain"
  };

  // The media type of the text after the name's last "." (a "/", ":" or
  // backslash after it means the name has no extension). Never fails; the
  // answer lives as long as the process.
  static const MediaType& Find(std::string_view name);

  // "text/..." (exact case), and "application/" (exact case) followed by xml,
  // json, x-latex or x-www-form-urlencoded (any case) up to a ";" or the end.
  static bool ContainsText(std::string_view media_type);
};

}  // namespace core
