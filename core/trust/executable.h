// Executable: the one place that knows which kinds of program files exist
// (PE images, Mach-O images, installer packages, ELF images, plus application
// bundles and disk images). For a path it answers whether it is a program
// file, whether it carries a code signature, whether that signature is
// authentic for a trust store and what version information it carries; it
// also keeps the running application's path with a cached information map,
// and hands out the data store embedded in a program file (data-store.h).
//
// Files are classified by content, never by name. Information maps come
// from a bundle's Info.plist (normalised: "FileVersion", "ProductVersion",
// "ProductName", "LegalCopyright", "CompanyName" from the bundle keys), a
// PE or Mach-O file's embedded information when it is read, or an ELF file's
// ".version.json" section; a directory that is no bundle stands for the
// running executable. Keys compare without regard to case.
//
// Signatures are read from PE (pe-file.h), Mach-O (macho-file.h) and ELF
// files (elf-file.h); installer packages are recognised but their signatures
// are not read here, so they never count as authentic.
//
// Threads: the application path and the cached map are set during start-up
// before other threads read them; the map's first build is thread-safe.
// Nothing here logs; the format readers and the CMS verifier do.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

struct CertStoreInterface;
struct Stream;

// False when the path does not exist or is a directory; else whether it is
// a PE, Mach-O, installer package or ELF file (tested in that order).
bool Executable_IsValid(const char* path);
// Whether the file carries a code signature: a PE certificate table, a
// Mach-O signature blob or an appended ELF signature.
bool Executable_HasCertificate(const char* path);
// Whether the file's code signature is authentic for the store (PE, Mach-O
// and ELF signatures; anything else is false). The path is opened once and checked
// through that one stream.
bool Executable_Authenticate(CertStoreInterface* store, const char* path);
// The same over an open stream positioned anywhere (read from 0).
bool Executable_AuthenticateStream(CertStoreInterface* store, Stream* stream);

// The running application's path: the core platform's "moduleAppPath" until
// replaced. Setting another text stores it and rebuilds the cached map; true.
std::string Executable_GetCurrentModuleAppPath();
bool Executable_SetCurrentModuleAppPath(const char* path);

// A value of the running application's map, or nothing.
std::optional<std::string> Executable_GetInfoValue(const char* key);
// "fileVersion", "productVersion", "productName", "companyName" and
// "commandLine" for the path (null or empty: the running application; "~"
// and a trailing separator are resolved first), or nothing.
std::optional<std::string> Executable_GetFileVersion(const char* path);
std::optional<std::string> Executable_GetProductVersion(const char* path);
std::optional<std::string> Executable_GetProductName(const char* path);
std::optional<std::string> Executable_GetCompanyName(const char* path);
std::optional<std::string> Executable_GetCommandLine(const char* path);
// The URL schemes the running application is registered for: every
// "CFBundleURLSchemes" entry of its "CFBundleURLTypes" list.
std::vector<std::string> Executable_GetUrlSchemes();

// The data store of the running application, or of a file, as standard
// Base64 text; empty when there is none.
std::string Executable_GetDataStore();
std::string Executable_GetFileDataStore(const char* path);

// Key provider of the brace-macro expansion; the argument is a file path
// (empty: the running application). "productVersion", "fileVersion",
// "companyName", "productName": that value (not handled when missing); a key
// of 9 or more characters starting with "copyright": "legalCopyright";
// "dataStore", "fileDataStore": the raw store bytes (always handled).
bool Executable_ExpandKey(const char* key, const char* argument, std::ostream& out);

// Application bundles: a ".app" or ".framework" path (any case) whose
// Info.plist exists ("Resources/Info.plist" for frameworks, else
// "Contents/Info.plist"). GetInfoDictionary loads and normalises it into the
// Dictionary; false for a path that is no bundle.
bool AppBundle_IsValid(const char* path);
bool AppBundle_GetInfoDictionary(const char* path, void* dictionary);
