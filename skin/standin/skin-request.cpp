/*
 * Reports success from InitCreator without registering or creating anything.
 */
#include "skin/skin-request.h"

namespace skin {

bool SkinRequest::InitCreator() { return true; }

}  // namespace skin
