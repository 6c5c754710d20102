// Executable: classification, signatures and information maps of program
// files.
#include "core/trust/executable.h"

#include <cstring>
#include <map>
#include <mutex>
#include <span>

#include "core/data/dictionary.h"
#include "core/files/path-fs.h"
#include "core/files/path.h"
#include "core/formats/plist.h"
#include "core/platform/platform-dirs.h"
#include "core/platform/platform-file.h"
#include "core/text/base64.h"
#include "core/text/str.h"
#include "core/trust/data-store.h"
#include "core/trust/elf-file.h"
#include "core/trust/macho-file.h"
#include "core/trust/pe-file.h"
#include "core/trust/program-file-internal.h"

namespace {

using InfoMap = std::map<std::string, std::string, core::StringCaseLess>;
using core::impl::ProgramFile_ReadAt;
using core::impl::ProgramFileReader;

// An installer package: "xar!", a header of 28 bytes or more, a version.
bool IsPackageStream(Stream* stream) {
  uint8_t header[28];
  return ProgramFile_ReadAt(stream, 0, header, sizeof header) && std::memcmp(header, "xar!", 4) == 0 &&
         core::impl::ProgramFile_U16(header + 4, true) >= 28 && core::impl::ProgramFile_U16(header + 6, true) != 0;
}

bool HasExtension(const std::string& path, const char* extension) {
  const size_t length = std::strlen(extension);
  // The strict comparison demands something before the extension: ".app" alone is 4 characters,
  // not more than 4, and fails.
  return path.size() > length && strncasecmp(path.c_str() + path.size() - length, extension, length) == 0;
}

std::string InfoPlistPath(const std::string& bundle) {
  return bundle + (HasExtension(bundle, ".framework") ? "/Resources" : "/Contents") + "/Info.plist";
}

const char* StringOf(void* dictionary, const char* key) {
  const char* value = nullptr;
  return Dictionary_GetStringPtrByKey(dictionary, key, &value) ? value : nullptr;
}

void NormalizePlistInfoDictionary(void* plist, void* target) {
  struct Rule {
    const char* target;
    const char* first;
    const char* second;
  };
  // Each row names a target key, the preferred source and a fallback. A list with only
  // CFBundleVersion "1.2" yields 1.2 for both FileVersion and ProductVersion.
  static constexpr Rule kRules[] = {
      {"FileVersion", "CFBundleVersion", nullptr},
      {"ProductVersion", "CFBundleShortVersionString", "CFBundleVersion"},
      {"ProductName", "CFBundleName", "CFBundleExecutable"},
      {"LegalCopyright", "NSHumanReadableCopyright", "CFBundleGetInfoString"},
      {"CompanyName", "CFBundleCompanyName", nullptr},
  };
  for (const Rule& rule : kRules) {
    const char* value = StringOf(plist, rule.first);
    if (value == nullptr && rule.second != nullptr) value = StringOf(plist, rule.second);
    if (value != nullptr) Dictionary_SetStringByKey(target, rule.target, value);
  }
  // The whole list is merged after the rules, so a raw entry that already bears a target name
  // replaces the derived one. It also keeps CFBundleURLTypes for Executable_GetUrlSchemes.
  Dictionary_Merge(target, plist, kDictionaryMergeOverwrite);
}

std::string RunningExecutable() { return Platform_GetSpecialPath(kSpecialPathModulePath); }

// The information Dictionary of a path (the caller releases it).
void* BuildDictionary(const std::string& path) {
  void* dictionary = Dictionary_Create();
  Dictionary_SetCaseSensitive(dictionary, false);
  // A bundle is tried first. One whose property list does not load falls through to the directory
  // case and takes its information from the running executable.
  if (AppBundle_GetInfoDictionary(path.c_str(), dictionary)) return dictionary;
  if (Path_DirectoryExists(path.c_str())) {
    const std::string self = RunningExecutable();
    if (!self.empty() && self != path) ELFFile_GetInfoDictionary(self.c_str(), dictionary);
    return dictionary;
  }
  // The result is ignored: without a readable section the dictionary stays empty and look-ups
  // later find no value.
  ELFFile_GetInfoDictionary(path.c_str(), dictionary);
  return dictionary;
}

InfoMap MapBuild(const std::string& path) {
  InfoMap map;
  void* dictionary = BuildDictionary(path);
  void* item = nullptr;
  for (bool more = Dictionary_ItemGetFirst(dictionary, &item); more;
       more = Dictionary_ItemGetNext(dictionary, item, &item)) {
    const std::optional<std::string>& key = Dictionary_ItemGetKey(dictionary, item);
    const std::optional<std::string>& value = Dictionary_ItemGetString(dictionary, item);
    // Items without a string value are left out, so Executable_GetUrlSchemes has to build the
    // dictionary again to reach the nested lists.
    if (key && value) map.emplace(*key, *value);
  }
  Dictionary_Release(&dictionary);
  return map;
}

// `map` describes `path`; whoever changes one must rebuild the other, as GetInfoValue answers from
// the map on the path alone.
struct Current {
  std::string path;
  InfoMap map;
};

Current& CurrentApplication() {
  // Built on the first call, and C++ runs this initializer once even when several threads arrive
  // together.
  static Current current = [] {
    Current made;
    made.path = Platform_GetSpecialPath(kSpecialPathModuleAppPath);
    made.map = MapBuild(made.path);
    return made;
  }();
  return current;
}

std::string Normalized(const char* path) {
  // The path must not be null; GetInfoValue handles null and empty paths before it calls this.
  std::string text = path;
  Path_Resolve(text);
  Path_FixSlash(text, false);
  return text;
}

std::optional<std::string> GetInfoValue(const char* path, const char* key) {
  Current& current = CurrentApplication();
  const std::string file = path == nullptr || *path == '\0' ? current.path : Normalized(path);
  // Only the current application is answered from a kept map; for another file the map is built,
  // used for one key and dropped at each call.
  if (file == current.path) {
    // The map compares keys without case, so "productVersion" finds the entry stored as
    // "ProductVersion".
    const auto found = current.map.find(key);
    if (found == current.map.end()) return std::nullopt;
    return found->second;
  }
  const InfoMap map = MapBuild(file);
  const auto found = map.find(key);
  if (found == map.end()) return std::nullopt;
  return found->second;
}

std::string StoreAsBase64(const char* path) {
  const std::string bytes = core::DataStore::Get(path);
  // Store bytes may be any binary data, NULs included, so they leave as Base64;
  // Executable_ExpandKey writes the same bytes raw.
  return core::Base64::Encode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), SIZE_MAX);
}

}  // namespace

std::string core::impl::ProgramFile_ResolveExecutable(const char* path) {
  const std::string file = path != nullptr ? path : "";
  if (AppBundle_IsValid(file.c_str())) {
    void* plist = Dictionary_Create();
    core::Plist reader(plist);
    // Stays empty, and is returned so, when the list does not load, has no CFBundleExecutable or
    // gives a name with a slash.
    std::string executable;
    if (reader.Load(InfoPlistPath(file).c_str())) {
      // A slash is refused so that the name stays a plain file name directly under Contents/MacOS
      // and cannot lead to another directory.
      if (const char* name = StringOf(plist, "CFBundleExecutable"); name != nullptr && std::strchr(name, '/') == nullptr)
        executable = file + "/Contents/MacOS/" + name;
    }
    Dictionary_Release(&plist);
    return executable;
  }
  // Bundles are directories too, so this must come after the bundle case; other directories stand
  // for the running program.
  if (Path_DirectoryExists(file.c_str())) return RunningExecutable();
  return file;
}

bool AppBundle_IsValid(const char* path) {
  if (path == nullptr) return false;
  const std::string bundle = path;
  // The path must end in the extension itself, so "Demo.app/" with a trailing slash is no bundle.
  return (HasExtension(bundle, ".app") || HasExtension(bundle, ".framework")) &&
         Platform_FileExists(InfoPlistPath(bundle).c_str());
}

bool AppBundle_GetInfoDictionary(const char* path, void* dictionary) {
  if (!AppBundle_IsValid(path)) return false;
  void* plist = Dictionary_Create();
  core::Plist reader(plist);
  const bool loaded = reader.Load(InfoPlistPath(path).c_str());
  if (loaded) NormalizePlistInfoDictionary(plist, dictionary);
  Dictionary_Release(&plist);
  return loaded;
}

bool Executable_IsValid(const char* path) {
  ProgramFileReader reader(path);
  Stream* stream = reader.stream();
  // Installer packages count here, although Executable_AuthenticateStream refuses them.
  return stream != nullptr && (PEFile_IsValidStream(stream) || MachOFile_IsValidStream(stream) || IsPackageStream(stream) ||
                               ELFFile_IsValidStream(stream));
}

bool Executable_HasCertificate(const char* path) {
  return PEFile_HasCertificate(path) || MachOFile_HasCertificate(path) || ELFFile_HasCertificate(path);
}

bool Executable_Authenticate(CertStoreInterface* store, const char* path) {
  ProgramFileReader reader(path);
  return reader.stream() != nullptr && Executable_AuthenticateStream(store, reader.stream());
}

bool Executable_AuthenticateStream(CertStoreInterface* store, Stream* stream) {
  // The first format that recognises the stream gives the verdict; a failed check is not retried
  // as another format. ELF needs no test here because ELFFile_VerifyData makes it itself.
  if (PEFile_IsValidStream(stream)) return PEFile_VerifyData(store, stream);
  if (MachOFile_IsValidStream(stream)) return MachOFile_VerifyData(store, stream);
  if (IsPackageStream(stream)) return false;
  return ELFFile_VerifyData(store, stream);
}

std::string Executable_GetCurrentModuleAppPath() { return CurrentApplication().path; }

bool Executable_SetCurrentModuleAppPath(const char* path) {
  Current& current = CurrentApplication();
  const std::string text = path != nullptr ? path : "";
  // The same path keeps the map as it is, so later changes to the file's information are not
  // picked up this way.
  if (text == current.path) return true;
  current.path = text;
  current.map = MapBuild(text);
  return true;
}

std::optional<std::string> Executable_GetInfoValue(const char* key) { return GetInfoValue(nullptr, key); }

std::optional<std::string> Executable_GetFileVersion(const char* path) { return GetInfoValue(path, "fileVersion"); }

std::optional<std::string> Executable_GetProductVersion(const char* path) {
  return GetInfoValue(path, "productVersion");
}

std::optional<std::string> Executable_GetProductName(const char* path) { return GetInfoValue(path, "productName"); }

std::optional<std::string> Executable_GetCompanyName(const char* path) { return GetInfoValue(path, "companyName"); }

std::optional<std::string> Executable_GetCommandLine(const char* path) { return GetInfoValue(path, "commandLine"); }

std::vector<std::string> Executable_GetUrlSchemes() {
  std::vector<std::string> schemes;
  void* dictionary = BuildDictionary(CurrentApplication().path);
  void* types = nullptr;
  void* type_list = nullptr;
  // Lists are reached as nested dictionaries: CFBundleURLTypes holds entries, and each may hold a
  // CFBundleURLSchemes list. An entry without one is skipped; two entries with 2 and 0 schemes
  // give 2 strings.
  if (Dictionary_ItemFindByKey(dictionary, "CFBundleURLTypes", nullptr, &types) &&
      Dictionary_ItemGetDictionaryHandle(dictionary, types, &type_list)) {
    void* entry = nullptr;
    for (bool more = Dictionary_ItemGetFirst(type_list, &entry); more;
         more = Dictionary_ItemGetNext(type_list, entry, &entry)) {
      void* fields = nullptr;
      void* list_item = nullptr;
      void* list = nullptr;
      if (!Dictionary_ItemGetDictionaryHandle(type_list, entry, &fields) ||
          !Dictionary_ItemFindByKey(fields, "CFBundleURLSchemes", nullptr, &list_item) ||
          !Dictionary_ItemGetDictionaryHandle(fields, list_item, &list))
        continue;
      void* scheme = nullptr;
      // The text is copied, in list order and with duplicates, so it outlives the release of the
      // root dictionary below.
      for (bool next = Dictionary_ItemGetFirst(list, &scheme); next; next = Dictionary_ItemGetNext(list, scheme, &scheme))
        if (const auto& text = Dictionary_ItemGetString(list, scheme)) schemes.push_back(*text);
    }
  }
  Dictionary_Release(&dictionary);
  return schemes;
}

std::string Executable_GetDataStore() { return StoreAsBase64(nullptr); }

std::string Executable_GetFileDataStore(const char* path) {
  // Null and empty are caught here because DataStore::Get would take them as the running
  // application.
  return path == nullptr || *path == '\0' ? std::string() : StoreAsBase64(path);
}

bool Executable_ExpandKey(const char* key, const char* argument, std::ostream& out) {
  if (key == nullptr) return false;
  // An empty path means the running application to both GetInfoValue and DataStore::Get, so a key
  // without an argument describes that.
  const char* path = argument != nullptr ? argument : "";
  static constexpr const char* kValueKeys[] = {"productVersion", "fileVersion", "companyName", "productName"};
  for (const char* name : kValueKeys) {
    if (strcasecmp(key, name) != 0) continue;
    const std::optional<std::string> value = GetInfoValue(path, name);
    // A known key without a value returns false and writes nothing, as an unknown key does.
    if (!value) return false;
    out << *value;
    return true;
  }
  if (std::strlen(key) >= 9 && strncasecmp(key, "copyright", 9) == 0) {
    const std::optional<std::string> value = GetInfoValue(path, "legalCopyright");
    if (!value) return false;
    out << *value;
    return true;
  }
  if (strcasecmp(key, "dataStore") == 0 || strcasecmp(key, "fileDataStore") == 0) {
    out << core::DataStore::Get(path);
    // True even when there is no store; the key then expands to empty text.
    return true;
  }
  return false;
}
