#include "skin/skin-handler.h"

namespace skin {

uint8_t SkinHandler::access_level_ = kSkinContentAccessAll;

bool SkinHandler::HasAccess(uint8_t flags) { return access_level_ == 0 || (access_level_ & flags) != 0; }

bool SkinHandler::GetResponse(const char* url, const char* query, bool allow_raw, SkinFile** file) {
  *file = nullptr;
  return SetResponse(url, 404, 0, 0);
}

}  // namespace skin
