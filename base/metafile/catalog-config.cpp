// The rules a catalog's "config" and every copy configuration obey.
#include "base/metafile/catalog-config.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/files/path.h"
#include "core/text/str.h"
#include "core/web/url.h"

namespace {

// Decides whether a catalog's "config" may be applied over a repository's own configuration,
// without changing either. CatalogConfig_Check matches each item's name, in any case, against this
// list and sends remotes, storages and counts to their own checks; the other listed keys are
// accepted by name. A Checker carries the repository's configuration and the log callback through
// those checks, and the first refusal logs one line and ends the walk with false. The two
// CopyConfig functions at the end test a storage type or a count by themselves, without a Checker.
constexpr const char* kAllowedKeys[] = {"remote",  "local",        "pending",  "inplace",      "mask",
                                        "autoMask", "cleanup",     "metafileSave", "requests", "fileCompletes"};
// A "mux" nested deeper than this is refused (a list of itself cannot be
// written in JSON, but a deep one costs stack).
constexpr int kMaxMuxDepth = 8;

// What the checks share for one CatalogConfig_Check call; all pointers are borrowed. `own` is the
// repository's configuration, which supplies the storage roots and a storage type the catalog
// leaves out. Refuse returns false so that a check can log and fail in one statement.
struct Checker {
  void* own;
  const char* pending_root;
  void* log_user;
  CatalogConfigLogCallback log;

  bool Refuse(const std::string& key, const char* why) const {
    if (log != nullptr) log(log_user, "Catalog config refused (%s): %s", key.c_str(), why);
    return false;
  }
};

bool Is(const char* text, const char* word) { return String_CompareWithoutCase(text, word); }

// The components of a path or "~"-path that are "." or "..".
bool HasDotComponent(std::string_view path) {
  size_t start = 0;
  // `<=` lets the empty part after a trailing slash be visited too, and ends the loop once `start`
  // is past the end. For "a/.." the parts are "a" (0 to 1) and ".." (2 to 4), so the result is
  // true; "a..b" is a single part and passes.
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part == "." || part == "..") return true;
    start = end + 1;
  }
  return false;
}

// `path` names `root` or something beneath it, read as text.
bool IsAtOrBelow(std::string_view path, std::string_view root) {
  // Dot components are looked for in the path as given, before Path_Resolve can change it. An
  // empty root or path is never a match.
  if (root.empty() || path.empty() || HasDotComponent(path)) return false;
  const std::string candidate = Path_FixSlash(Path_Resolve(path), false);
  const std::string base = Path_FixSlash(Path_Resolve(root), false);
  if (candidate == base) return true;
  // The closing slash keeps siblings out: with base "/data/game" the prefix is "/data/game/", so
  // "/data/game/x" matches and "/data/game2" does not. A base that already ends in a slash gets no
  // second one.
  const std::string prefix = base.back() == '/' ? base : base + '/';
  return candidate.size() > prefix.size() && candidate.compare(0, prefix.size(), prefix) == 0;
}

// An http or https URL with no user information.
bool IsPlainWebUrl(const char* url) {
  const std::string_view scheme = URL_ParseProtocol(url);
  if (scheme.data() == nullptr || !(Is(std::string(scheme).c_str(), "http") || Is(std::string(scheme).c_str(), "https")))
    return false;
  const std::string_view rest = std::string_view(url).substr(scheme.size() + 3);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
  return !authority.empty() && authority.find('@') == std::string_view::npos;
}

const char* StringOf(void* dictionary, const char* key) {
  // Null stands for a missing dictionary as well as a missing text, so CheckStorage can pass an
  // own storage that was not found.
  const char* text = nullptr;
  return dictionary != nullptr && Dictionary_GetStringPtrByKey(dictionary, key, &text) ? text : nullptr;
}

// The texts of every item named `key` in any case (a catalog's document and
// the configuration it is merged into may compare keys differently); false
// when one of them is no text.
bool TextsOf(void* dictionary, const char* key, std::vector<const char*>* texts) {
  // A key that does not occur gives true with an empty list, so callers that need the key must
  // test for empty themselves.
  texts->clear();
  void* item = nullptr;
  for (bool more = Dictionary_ItemGetFirst(dictionary, &item); more;
       more = Dictionary_ItemGetNext(dictionary, item, &item)) {
    const char* name = nullptr;
    if (!Dictionary_ItemGetKeyPtr(dictionary, item, &name) || name == nullptr || !Is(name, key)) continue;
    const char* text = nullptr;
    if (Dictionary_ItemGetType(dictionary, item) != kDictionaryTypeString ||
        !Dictionary_ItemGetStringPtr(dictionary, item, &text))
      return false;
    texts->push_back(text);
  }
  return true;
}

// True for an empty list. Every spelling of a key has to pass, because it is not known here which
// one would win: "type": "file" beside "Type": "http" fails for the words file and filePiece.
bool AllOf(const std::vector<const char*>& texts, std::initializer_list<const char*> words) {
  for (const char* text : texts) {
    bool known = false;
    for (const char* word : words) known = known || Is(text, word);
    if (!known) return false;
  }
  return true;
}

bool CheckStorage(const Checker& c, const char* key, void* container, void* item) {
  void* storage = nullptr;
  if (Dictionary_ItemGetType(container, item) != kDictionaryTypeDictionary ||
      !Dictionary_ItemGetDictionaryHandle(container, item, &storage))
    return c.Refuse(key, "not a dictionary");
  void* own_storage = nullptr;
  Dictionary_GetDictionaryByKey(c.own, key, &own_storage);
  std::vector<const char*> types;
  if (!TextsOf(storage, "type", &types)) return c.Refuse(std::string(key) + ".type", "not a text");
  // Without a type in the catalog the repository's own one stays in force, so that is the one
  // tested.
  if (types.empty() && StringOf(own_storage, "type") != nullptr) types.push_back(StringOf(own_storage, "type"));
  if (types.empty() || !AllOf(types, {"file", "filePiece"}))
    return c.Refuse(key, "a storage that keeps files must be of type file or filePiece");
  // The root comes from the repository's configuration or, for "pending" alone, from the caller's
  // `pending_root`; the catalog cannot supply it. Without a root the storage is refused even if
  // the catalog names no path.
  const char* root = StringOf(own_storage, "path");
  if (root == nullptr && Is(key, "pending")) root = c.pending_root;
  if (root == nullptr || *root == '\0') return c.Refuse(key, "no own storage path to stay below");
  for (const char* path_key : {"path", "ignore"}) {
    std::vector<const char*> paths;
    bool inside = TextsOf(storage, path_key, &paths);
    for (const char* path : paths) inside = inside && IsAtOrBelow(path, root);
    if (!inside) return c.Refuse(std::string(key) + "." + path_key, "outside the repository's own storage");
  }
  return true;
}

bool CheckSource(const Checker& c, const std::string& key, void* container, void* item, int depth) {
  void* source = nullptr;
  if (Dictionary_ItemGetType(container, item) != kDictionaryTypeDictionary ||
      !Dictionary_ItemGetDictionaryHandle(container, item, &source))
    return c.Refuse(key, "a remote source must be a dictionary");
  std::vector<const char*> types;
  // Unlike in CheckStorage, the type must stand in the catalog itself; the own configuration is
  // not asked.
  if (!TextsOf(source, "type", &types) || types.empty())
    return c.Refuse(key + ".type", "a remote source must be of type http or httpPiece");
  // Only a source whose type spellings are all "mux" goes this way. A mix of "mux" and "http"
  // falls through to the test below, which refuses it.
  if (AllOf(types, {"mux"})) {
    // The outermost source has depth 0, so muxes at depths 0 to 7 are opened and one at depth 8 is
    // refused, while a plain http source at depth 8 still passes.
    if (depth >= kMaxMuxDepth) return c.Refuse(key, "mux nested too deep");
    void* list_item = nullptr;
    for (bool more = Dictionary_ItemGetFirst(source, &list_item); more;
         more = Dictionary_ItemGetNext(source, list_item, &list_item)) {
      const char* name = nullptr;
      if (!Dictionary_ItemGetKeyPtr(source, list_item, &name) || name == nullptr || !Is(name, "storages")) continue;
      void* list = nullptr;
      if (Dictionary_ItemGetType(source, list_item) != kDictionaryTypeList ||
          !Dictionary_ItemGetDictionaryHandle(source, list_item, &list))
        return c.Refuse(key + ".storages", "not a list");
      int index = 0;
      void* child = nullptr;
      // The key grows with each level, so a refusal names the exact place, such as
      // "remote[1].storages[0].type".
      for (bool next = Dictionary_ItemGetFirst(list, &child); next; next = Dictionary_ItemGetNext(list, child, &child))
        if (!CheckSource(c, key + ".storages[" + std::to_string(index++) + "]", list, child, depth + 1)) return false;
    }
    return true;
  }
  if (!AllOf(types, {"http", "httpPiece"}))
    return c.Refuse(key + ".type", "a remote source must be of type http or httpPiece");
  for (const char* url_key : {"url", "baseUrl"}) {
    std::vector<const char*> urls;
    bool plain = TextsOf(source, url_key, &urls);
    for (const char* url : urls) plain = plain && IsPlainWebUrl(url);
    if (!plain) return c.Refuse(key + "." + url_key, "not an http(s) address without user information");
  }
  return true;
}

bool CheckRemote(const Checker& c, void* container, void* item) {
  const int type = Dictionary_ItemGetType(container, item);
  if (type == kDictionaryTypeDictionary) return CheckSource(c, "remote", container, item, 0);
  void* list = nullptr;
  if (type != kDictionaryTypeList || !Dictionary_ItemGetDictionaryHandle(container, item, &list))
    return c.Refuse("remote", "not a dictionary or list");
  int index = 0;
  void* child = nullptr;
  // Each entry starts again at depth 0 and must be a dictionary, so a list directly inside the
  // list is refused. An empty list passes.
  for (bool more = Dictionary_ItemGetFirst(list, &child); more; more = Dictionary_ItemGetNext(list, child, &child))
    if (!CheckSource(c, "remote[" + std::to_string(index++) + "]", list, child, 0)) return false;
  return true;
}

bool CheckCountItem(const Checker& c, const char* key, void* container, void* item) {
  const int type = Dictionary_ItemGetType(container, item);
  int64_t value = 0;
  if ((type != kDictionaryTypeInt64 && type != kDictionaryTypeFloat64) ||
      !Dictionary_ItemGetInt64(container, item, &value))
    return c.Refuse(key, "not a number");
  double exact = 0;
  Dictionary_ItemGetFloat(container, item, &exact);
  // Catches fractions: whatever integer the dictionary gives for 2.5, it cannot equal 2.5 again as
  // a double.
  if (exact != double(value)) return c.Refuse(key, "not a whole number");
  // The message spells out the limits, so it has to change together with the two constants.
  if (value < kCopyConfigMinCount || value > kCopyConfigMaxCount) return c.Refuse(key, "outside 1..256");
  return true;
}

}  // namespace

bool CatalogConfig_Check(void* config, void* own, const char* pending_root, void* log_user,
                         CatalogConfigLogCallback log) {
  CHECK_POINTER(config);
  CHECK_POINTER(own);
  const Checker c{own, pending_root, log_user, log};
  void* item = nullptr;
  for (bool more = Dictionary_ItemGetFirst(config, &item); more; more = Dictionary_ItemGetNext(config, item, &item)) {
    const char* key = nullptr;
    if (!Dictionary_ItemGetKeyPtr(config, item, &key) || key == nullptr) return c.Refuse("?", "an unnamed item");
    const char* known = nullptr;
    for (const char* allowed : kAllowedKeys)
      if (Is(key, allowed)) known = allowed;
    if (known == nullptr) return c.Refuse(key, "a key a catalog may not set");
    bool ok = true;
    if (Is(known, "remote")) {
      ok = CheckRemote(c, config, item);
    } else if (Is(known, "local") || Is(known, "pending")) {
      ok = CheckStorage(c, known, config, item);
    } else if (Is(known, "requests") || Is(known, "fileCompletes")) {
      ok = CheckCountItem(c, known, config, item);
    }
    if (!ok) return false;
  }
  return true;
}

bool CopyConfig_CheckStorageType(const char* key, void* storage_config, void* log_user,
                                 CatalogConfigLogCallback log) {
  CHECK_POINTER(key);
  CHECK_POINTER(storage_config);
  // A missing type is refused too and logged as "(none)"; there is no other configuration to fall
  // back on here.
  const char* type = StringOf(storage_config, "type");
  if (type != nullptr && (Is(type, "file") || Is(type, "filePiece"))) return true;
  if (log != nullptr) log(log_user, "Storage %s of type %s cannot keep files", key, type != nullptr ? type : "(none)");
  return false;
}

bool CopyConfig_CheckCount(const char* key, int64_t value, void* log_user, CatalogConfigLogCallback log) {
  CHECK_POINTER(key);
  // Both limits are allowed values: with the range 1..256, 1 and 256 pass while 0 and 257 are
  // logged and refused.
  if (value >= kCopyConfigMinCount && value <= kCopyConfigMaxCount) return true;
  if (log != nullptr) log(log_user, "Configuration value %s out of range (%lld)", key, static_cast<long long>(value));
  return false;
}
