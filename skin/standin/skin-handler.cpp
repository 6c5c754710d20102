/*
 * Answers URL requests with files of the skin: the URL path, less its leading slash, names the
 * file, and each outcome is set through SetResponse. Refusals come first, so a file is opened only
 * for a name that has passed the checks. An opened file ends in one of two places: with the caller
 * through *file when the response was accepted, or deleted again.
 */
#include "skin/skin-handler.h"

#include <string>

#include "core/core.h"
#include "core/runtime/time.h"
#include "core/text/str.h"
#include "core/web/url.h"
#include "skin/skin-file.h"

namespace skin {

uint8_t SkinHandler::access_level_ = kSkinContentAccessAll;

// A level of 0 switches the check off and grants everything; otherwise one shared bit is enough.
bool SkinHandler::HasAccess(uint8_t flags) { return access_level_ == 0 || (access_level_ & flags) != 0; }

bool SkinHandler::GetResponse(const char* url, const char* query, bool allow_raw, SkinFile** file) {
  CHECK_POINTER(file);
  CHECK_POINTER(url);
  *file = nullptr;
  const std::string path = URL_ParsePath(url, false);
  // An empty path and a lone "/" name no file.
  if (path.size() < 2) return SetResponse(path.c_str(), 404, 0, 0);
  const std::string name = path.substr(1);
  // The configuration is never served, whatever the access level.
  if (String_CompareWithoutCase(name.c_str(), "app.json") || String_CompareWithoutCase(name.c_str(), "app.yaml")) {
    return SetResponse(name.c_str(), 403, 0, 0);
  }
  // There is no embedded data store to serve.
  if (String_CompareWithoutCase(name.c_str(), "datastore")) return SetResponse(name.c_str(), 404, 0, 0);
  if (!HasAccess(kSkinContentAccessFiles)) return SetResponse(name.c_str(), 404, 0, 0);

  SkinFile* entry = SkinFile_Create();
  if (!SkinFile_Open(entry, name.c_str())) {
    SkinFile_Delete(&entry);
    return SetResponse(name.c_str(), 404, 0, 0);
  }
  const int64_t size = SkinFile_GetFilesize(entry);
  bool answer = false;
  // An empty file answers 200 without date or cache headers.
  if (size == 0) {
    answer = SetResponse(name.c_str(), 200, 0, 0);
  } else {
    std::string date;
    const double modified = SkinFile_GetModifiedDate(entry);
    if (modified > 0 && Time_EncodedString(modified, kTimeRfc1123, date)) {
      SetResponseHeader("Last-Modified", date.c_str());
    }
    SetResponseHeader("Pragma", "no-cache");
    SetResponseHeader("Cache-Control", "no-cache");
    if (Time_EncodedString(Time_GetCurrentEncodedGMT(), kTimeRfc1123, date)) {
      SetResponseHeader("Expires", date.c_str());
    }
    answer = SetResponse(name.c_str(), 200, 0, size);
  }
  // When the response is refused, *file keeps the null set at the start.
  if (answer) {
    *file = entry;
  } else {
    SkinFile_Delete(&entry);
  }
  return answer;
}

}  // namespace skin
