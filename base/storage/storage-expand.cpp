// Piece keys of path and address formats: "targetIndex", "targetDigest",
// "targetInfoHash" and "sourceInfoHash" on top of the brace macros.
#include <ostream>
#include <string>

#include "base/storage/storage.h"
#include "core/core.h"
#include "core/expand/str-expand.h"
#include "core/text/str.h"
#include "core/web/url.h"

namespace {

struct Keys {
  MetaFile* metafile;
  int32_t piece_index;
  const char* source_id;
  bool address;
};

// An identifier from a document as one URL segment or one path component;
// false when it cannot be one.
bool WriteIdentifier(const Keys& keys, std::string_view id, std::ostream& out) {
  if (keys.address) {
    out << URL_Encode(id, true, "-_.");
    return true;
  }
  if (!MetaFile_IsSafeName(id) || id.find_first_of("/\\") != std::string_view::npos) return true;  // nothing
  out << id;
  return true;
}

bool Provide(void* user, const char* key, const char*, std::ostream& out) {
  const Keys& keys = *static_cast<Keys*>(user);
  const base::PieceList& pieces = *MetaFile_GetPieceList(keys.metafile);
  if (String_CompareWithoutCase(key, "targetIndex")) {
    out << keys.piece_index;
    return true;
  }
  if (String_CompareWithoutCase(key, "targetDigest")) {
    out << pieces.GetDigestStringByIndex(keys.piece_index);
    return true;
  }
  if (String_CompareWithoutCase(key, "targetInfoHash")) {
    const char* id = MetaFile_GetId(keys.metafile);
    return id == nullptr || WriteIdentifier(keys, id, out);
  }
  if (String_CompareWithoutCase(key, "sourceInfoHash")) {
    return keys.source_id != nullptr && WriteIdentifier(keys, keys.source_id, out);
  }
  return false;
}

}  // namespace

std::string base::Storage::Expand(const char* format, MetaFile* metafile, int32_t piece_index, const char* source_id,
                                  bool address) {
  CHECK_POINTER(format);
  CHECK_POINTER(metafile);
  Keys keys{metafile, piece_index, source_id, address};
  return String_Expand(format, &keys, Provide);
}
