// Request streams as a client on this machine sends them to the skin's web
// server: the first line says how the connection was admitted ("tree": the
// process tree, anything else: external paths only, with the pattern
// "/locale/*"), the rest is framed as the server frames requests
// (fuzz/request_stream.h). Each
// request's path is normalised as the server does it and judged by the skin
// server's filter, which the skin server serves as it is (no macro of a
// request is expanded). A path that passes is normalised (no empty, "." or
// ".." segment, no NUL), stays what it is when normalised again, and, for a
// connection admitted for external paths, lies below "/locale" and never
// reaches the script interface. The content handler answers for exactly the
// name the filter judged (the path without its leading and trailing "/"),
// and a name holding a '\\', which only the file layer reads as a separator,
// is never served.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/data/dictionary.h"
#include "core/web/url.h"
#include "fuzz/request_stream.h"
#include "skin/content/skin-handler.h"
#include "skin/server/skin-web-server-filter.h"

namespace {

void* Patterns() {
  static void* const patterns = [] {
    void* list = Dictionary_Create();
    Dictionary_AddString(list, "path", "/locale/*");
    return list;
  }();
  return patterns;
}

void CheckNormalised(const std::string& path) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) std::abort();
  if (path.find("//") != std::string::npos) std::abort();
  const std::string dotted = path + (path.back() == '/' ? "" : "/");
  if (dotted.find("/./") != std::string::npos || dotted.find("/../") != std::string::npos) std::abort();
  std::string again;
  if (!URL_NormalizeRequestPath(path, false, &again) || again != path) std::abort();
}

// Records the name the handler answers for.
class Responder : public skin::SkinHandler {
 public:
  std::string GetRequestHeader(const char*) override { return {}; }
  bool SetResponse(const char* path, int code, int64_t, int64_t) override {
    name = path;
    this->code = code;
    return code < 400;
  }
  void SetResponseHeader(const char*, const char*) override {}

  std::string name;
  int code = 0;
};

void CheckServedAsJudged(const std::string& path, std::string_view query) {
  // Files only: no skin is attached, so every answer is about the name.
  skin::SkinHandler::access_level_ = skin::kSkinContentAccessFiles;
  Responder responder;
  SkinFile* file = nullptr;
  responder.GetResponse(skin::SkinHandlerRequest{path, query, {}}, true, &file);
  if (file != nullptr) std::abort();
  if (path.size() < 2) return;
  std::string_view judged = std::string_view(path).substr(1);
  if (judged.back() == '/') judged.remove_suffix(1);
  if (responder.name != judged) std::abort();
  if (judged.find('\\') != std::string_view::npos && responder.code != 404) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view stream(reinterpret_cast<const char*>(data), size);
  const size_t line = stream.find('\n');
  const bool tree = stream.substr(0, line) == "tree";
  stream = line == std::string_view::npos ? std::string_view() : stream.substr(line + 1);
  skin::SkinWebServerFilter filter(false, 0, Patterns());
  const core::WebServerFilter::ValidateResult admission =
      tree ? core::WebServerFilter::kAccept : skin::SkinWebServerFilter::kExternalOnly;
  // A head that never ends is a connection left idle: nothing is framed.
  fuzz::ForEachRequestHead(stream, [&](bool served, const core::WebServerRequestHead& head) {
    if (!served) return;
    std::string normalised;
    const std::string target = head.url.substr(0, head.url.find_first_of("?#"));
    if (!URL_NormalizeRequestPath(target, true, &normalised)) return;
    CheckNormalised(normalised);
    const std::string& path = normalised;
    const size_t question = std::min(head.url.find('?'), head.url.size());
    CheckServedAsJudged(path, std::string_view(head.url).substr(question));
    if (tree || !filter.ValidatePath(path.c_str(), admission)) return;
    if (path != "/locale" && !path.starts_with("/locale/")) std::abort();
    if (path.starts_with("/instances")) std::abort();
  });
  return 0;
}
