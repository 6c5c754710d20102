// Request URLs from skin pages: the skin's content responder never opens a
// file outside the skin directory, whatever the URL's path holds ("..",
// separators of either kind, links, NUL).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "skin/files/skin-file.h"
#include "skin/content/skin-handler.h"

namespace {

class Responder : public skin::SkinHandler {
 public:
  std::string GetRequestHeader(const char*) override { return {}; }
  bool SetResponse(const char*, int code, int64_t, int64_t) override { return code < 400; }
  void SetResponseHeader(const char*, const char*) override {}
};

// A skin "<tmp>/skin/" with a page, a directory, and links that lead out of
// it, beside a file that must never be served.
std::string MakeSkin() {
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("tarnex-skin-fuzz-" + std::to_string(getpid()));
  std::filesystem::create_directories(root / "skin/pages");
  std::ofstream(root / "secret") << "secret";
  std::ofstream(root / "skin/index.html") << "page";
  std::ofstream(root / "skin/pages/a.js") << "script";
  std::error_code ignored;
  std::filesystem::create_symlink(root / "secret", root / "skin/link", ignored);
  std::filesystem::create_directory_symlink(root, root / "skin/up", ignored);
  const std::string skin = (root / "skin").string() + "/";
  if (!SkinFile_Attach(skin.c_str())) std::abort();
  std::atexit([] {
    SkinFile_Remove();
    std::error_code error;
    std::filesystem::remove_all(std::filesystem::temp_directory_path() /
                                    ("tarnex-skin-fuzz-" + std::to_string(getpid())),
                                error);
  });
  return skin;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string skin = MakeSkin();
  const std::string url(reinterpret_cast<const char*>(data), size);
  Responder responder;
  SkinFile* file = nullptr;
  if (responder.GetResponse(url.c_str(), nullptr, true, &file) && file != nullptr) {
    const std::string name = SkinFile_GetName(file);
    const std::filesystem::path real = std::filesystem::canonical(name);
    if (name.compare(0, skin.size(), skin) != 0 || real.string().compare(0, skin.size(), skin) != 0) std::abort();
    SkinFile_Delete(&file);
  }
  return 0;
}
