// Requests from skin pages: the first line is the URL, every further line a
// request header ("Range: ...", "If-None-Match: ..."); an input starting with
// 'Z' is served from a zip of the same skin. The content responder never
// opens a file outside the skin directory, whatever the URL's path holds
// ("..", separators of either kind, links, NUL), and the body it announces is
// exactly the bytes the entry then gives.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <string>
#include <string_view>

#include "skin/files/skin-file.h"
#include "skin/content/skin-handler.h"

namespace {

class Responder : public skin::SkinHandler {
 public:
  std::string GetRequestHeader(const char* name) override {
    const auto found = headers.find(name);
    return found != headers.end() ? found->second : std::string();
  }
  bool SetResponse(const char*, int code, int64_t, int64_t body) override {
    length = body;
    return code < 400;
  }
  void SetResponseHeader(const char*, const char*) override {}

  std::map<std::string, std::string> headers;
  int64_t length = 0;
};

std::filesystem::path Root() {
  return std::filesystem::temp_directory_path() / ("tarnex-skin-fuzz-" + std::to_string(getpid()));
}

// Attaches the directory or the zip when the other one is attached.
void Use(bool zip, const std::string& skin) {
  static int attached = -1;
  if (attached == int(zip)) return;
  SkinFile_Remove();
  const std::string path = zip ? (Root() / "skin.zip").string() : skin;
  if (!SkinFile_Attach(path.c_str())) std::abort();
  attached = int(zip);
}

// A skin "<tmp>/skin/" with a page, a directory, and links that lead out of
// it, beside a file that must never be served.
std::string MakeSkin() {
  const std::filesystem::path root = Root();
  std::filesystem::create_directories(root / "skin/pages");
  std::ofstream(root / "secret") << "secret";
  std::ofstream(root / "skin/index.html") << "page";
  std::ofstream(root / "skin/pages/a.js") << "script";
  {
    std::ofstream css(root / "skin/style.css");
    for (int i = 0; i < 500; ++i) css << ".rule-" << i << " { margin: " << i % 7 << "px; }\n";
  }
  std::error_code ignored;
  std::filesystem::create_symlink(root / "secret", root / "skin/link", ignored);
  std::filesystem::create_directory_symlink(root, root / "skin/up", ignored);
  const std::string skin = (root / "skin").string() + "/";
  const std::string zip = "cd '" + skin + "' && zip -q -r ../skin.zip index.html style.css pages >/dev/null 2>&1";
  if (std::system(zip.c_str()) != 0) std::abort();
  std::atexit([] {
    SkinFile_Remove();
    std::error_code error;
    std::filesystem::remove_all(Root(), error);
  });
  return skin;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string skin = MakeSkin();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const bool zip = !input.empty() && input.front() == 'Z';
  if (zip) input.remove_prefix(1);
  Use(zip, skin);
  Responder responder;
  const size_t end = std::min(input.find('\n'), input.size());
  const std::string url(input.substr(0, end));
  for (size_t at = end + 1; at < input.size();) {
    const size_t stop = std::min(input.find('\n', at), input.size());
    const std::string_view line = input.substr(at, stop - at);
    const size_t colon = line.find(": ");
    if (colon != std::string_view::npos)
      responder.headers[std::string(line.substr(0, colon))] = std::string(line.substr(colon + 2));
    at = stop + 1;
  }
  SkinFile* file = nullptr;
  if (responder.GetResponse(url.c_str(), nullptr, true, &file) && file != nullptr) {
    const std::string name = SkinFile_GetName(file);
    if (!zip) {
      const std::filesystem::path real = std::filesystem::canonical(name);
      if (name.compare(0, skin.size(), skin) != 0 || real.string().compare(0, skin.size(), skin) != 0) std::abort();
    } else if (name.find("..") != std::string::npos) {
      std::abort();
    }
    // The announced length is what the entry gives from where it stands.
    char buffer[4096];
    int64_t sent = 0;
    int count = 0;
    while (sent < responder.length) {
      const bool more = SkinFile_Read(file, buffer, int(std::min<int64_t>(sizeof buffer, responder.length - sent)), &count);
      sent += count;
      if (!more) break;
    }
    if (sent != responder.length) std::abort();
    SkinFile_Delete(&file);
  }
  return 0;
}
