// Include texts come from downloaded documents: whatever a text says, an
// include the loader accepts stays on the first document's server, and under
// file: inside its directory (checked here by the standard library's own
// normalisation of the decoded path).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/core.h"
#include "core/web/asynchttp.h"
#include "core/web/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // exact bounds for the sanitizers
  for (const char* root : {"file:///srv/docs/root.json", "http://127.0.0.1:8080/docs/root.json"}) {
    const std::string url = URL_Join(root, text);
    if (!core::asynchttp::IncludeWithinRoot(root, url)) continue;
    CHECK_ASSERT(URL_ParsePort(url.c_str()) == URL_ParsePort(root), "an accepted include keeps the port");
    if (URL_CompareProtocol(url.c_str(), "file")) {
      const std::string path = URL_DecodeString(URL_ParsePath(url.c_str(), false));
      const std::string normal = std::filesystem::path(path).lexically_normal().string();
      CHECK_ASSERT(normal.rfind("/srv/docs/", 0) == 0 && normal.size() > 10,
                   "an accepted file: include stays in the first document's directory");
    } else {
      CHECK_ASSERT(URL_CompareHosts(url.c_str(), root), "an accepted include stays on the server");
    }
  }
  return 0;
}
