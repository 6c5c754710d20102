// Catalog and alias documents from outside: loaded as both, then the
// addresses their ids make and the rules for their "config". Nothing may
// stop the process; an accepted catalog names an http(s) metafile, an
// address never gains a segment from an id, and an accepted "config" keeps
// "local" and "pending" below the repository's own paths and its sources on
// http(s).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/metafile/alias.h"
#include "base/metafile/catalog-config.h"
#include "base/metafile/catalog.h"
#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/text/str.h"
#include "fuzz/fuzz_document_loader.h"

namespace {

// These two roots repeat the paths in the JSON of CheckConfig; change them together, or the checks
// measure against the wrong folder.
constexpr const char* kOwnLocal = "/srv/game";
constexpr const char* kOwnPending = "/srv/pending";

// The size test comes first, so the comparison never runs past the end of a text shorter than the
// prefix.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && String_CompareLengthWithoutCase(text.data(), prefix.data(), prefix.size());
}

// Independent of the checker: the lexically normal form lies under root.
bool Below(const char* path, const char* root) {
  // Works on the text alone, without the disk: "/srv/game/../x" becomes "/srv/x" and so falls
  // outside "/srv/game".
  const std::string normal = std::filesystem::path(path).lexically_normal().string();
  const std::string base = root;
  // The added slash keeps a sibling such as "/srv/gamer" from passing as a path below "/srv/game".
  return normal == base || normal == base + "/" || normal.rfind(base + "/", 0) == 0;
}

// A config without the key, or a storage without a path, passes; only a path outside root aborts.
void CheckAcceptedStorage(void* config, const char* key, const char* root) {
  void* storage = nullptr;
  if (!Dictionary_GetDictionaryByKey(config, key, &storage)) return;
  const char* path = nullptr;
  if (Dictionary_GetStringPtrByKey(storage, "path", &path) && !Below(path, root)) std::abort();
}

// A "mux" source is judged by its children, recursively, and its own url is not looked at. Any
// other source may lack a url, but one it gives must be http(s).
void CheckAcceptedSource(void* source) {
  const char* type = nullptr;
  if (Dictionary_GetStringPtrByKey(source, "type", &type) && String_CompareWithoutCase(type, "mux")) {
    void* list = nullptr;
    if (!Dictionary_GetListByKey(source, "storages", &list)) return;
    void* child = nullptr;
    for (int i = 0; Dictionary_GetDictionaryByIndex(list, i, &child); ++i) CheckAcceptedSource(child);
    return;
  }
  const char* url = nullptr;
  if (Dictionary_GetStringPtrByKey(source, "url", &url) &&
      !(StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "https://")))
    std::abort();
}

// Builds the repository's own storages for CatalogConfig_Check to compare with. A refused config
// is a valid outcome and is not examined; the paths and sources are tested only after acceptance.
void CheckConfig(void* config) {
  void* own = Dictionary_Create();
  core::JSON json(own);
  json.Load(std::string_view(R"({"local": {"type": "file", "path": "/srv/game"},
                                 "pending": {"type": "filePiece", "path": "/srv/pending"}})"));
  if (CatalogConfig_Check(config, own, "/data/app", nullptr, nullptr)) {
    CheckAcceptedStorage(config, "local", kOwnLocal);
    CheckAcceptedStorage(config, "pending", kOwnPending);
    void* remote = nullptr;
    if (Dictionary_GetDictionaryByKey(config, "remote", &remote)) CheckAcceptedSource(remote);
  }
  Dictionary_Release(&own);
}

// The first two lines of the input as remote and local id.
void CheckAddress(Catalog* catalog, std::string_view input) {
  const size_t first = input.find('\n');
  // Without a newline first is npos, so the minimum takes up to 64 bytes as the remote id and the
  // local id stays empty. Both go on through c_str(), so an id ends at its first NUL.
  const std::string remote(input.substr(0, std::min<size_t>(first, 64)));
  const std::string local(first == std::string_view::npos ? "" : input.substr(first + 1, 64).substr(0, 64));
  std::string url;
  Catalog_Reset(catalog);
  // A non-zero code means the ids were refused, which is no failure.
  if (Catalog_BuildURL(catalog, "http://h/c", remote.c_str(), local.c_str(), true, &url) != 0) return;
  const std::string_view rest = std::string_view(url).substr(std::string_view("http://h/c/").size());
  size_t slashes = 0;
  for (char c : rest) slashes += c == '/';
  // One slash fits "a/catalog.json" and two fit "a/b/catalog.json"; a third would have come from
  // inside an id, as would a '?' or '#'.
  if (slashes < 1 || slashes > 2 || rest.find_first_of("?#") != std::string_view::npos) std::abort();
  if (rest.substr(rest.size() - std::string_view("catalog.json").size()) != "catalog.json") std::abort();
}

}  // namespace

// The catalog and the alias live across inputs, so each is reset before its load; otherwise the
// result of an earlier input could be checked as this one's.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::DocumentPath();
  static Catalog* catalog = Catalog_Create();
  static Alias* alias = [] {
    Alias* made = Alias_Create();
    Alias_SetKey(made, "game");
    return made;
  }();
  Catalog_Reset(catalog);
  fuzz::LoadDocument(
      data, size, [&](const std::string& url) { return Catalog_Load(catalog, url.c_str(), false); },
      [&] { return Catalog_IsAlive(catalog); });
  if (Catalog_IsOk(catalog)) {
    const char* metafile = Catalog_GetMetaFile(catalog);
    // The null test has to precede the prefix tests, which build a string_view from the pointer.
    if (Catalog_GetId(catalog) == nullptr || metafile == nullptr) std::abort();
    if (!StartsWithNoCase(metafile, "http://") && !StartsWithNoCase(metafile, "https://")) std::abort();
    if (void* config = Catalog_GetConfigHandle(catalog)) CheckConfig(config);
  }
  Alias_Reset(alias);
  fuzz::LoadDocument(
      data, size, [&](const std::string& url) { return Alias_Load(alias, url.c_str(), false); },
      [&] { return Alias_IsAlive(alias); });
  // An alias that loaded must hold a value that the catalog's own id check accepts, since the two
  // rules have to agree.
  if (Alias_IsOk(alias) && !Catalog_IsValidId(Alias_GetValue(alias) ? Alias_GetValue(alias) : "")) std::abort();
  // Runs last because it resets the catalog, whose metafile and config are read above. It takes
  // the raw bytes, whether or not they parsed as a document.
  CheckAddress(catalog, std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
