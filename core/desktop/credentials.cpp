// Stored credentials: choosing the back end, web targets and the fan-out of
// the combined web types.
#include "core/desktop/credentials.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/core.h"
#include "core/desktop/credentials-internal.h"
#include "core/runtime/debug.h"
#include "core/runtime/log.h"
#include "core/text/str-printf.h"

namespace {

using core::credentials::WebKey;

// Indexed by web credential type. Entries 0 and 1 are null because the combined types have no
// protocol of their own: FirstType turns them into 2 or 4 before ParseHost reads this table.
constexpr const char* kProtocolCodes[] = {nullptr, nullptr, "http", "htps", "htpx", "htsx"};

// Asked anew on each call, so the answer can change during a run. In command-line mode the || ends
// early and the keyring is not asked about.
bool UseFileStore() { return (Debug_Flags() & kDebugFlagCmdLine) != 0 || !core::credentials::SecretService_Available(); }

// Guards the index into kProtocolCodes, so it has to pass before ParseHost can run.
bool ValidType(int type) { return type >= kWebCredentialServer && type <= kWebCredentialHttpsProxy; }

// A null user name passes, since a call with neither user nor password is a request to delete.
bool HasLineBreak(const char* text) { return text != nullptr && std::strpbrk(text, "\r\n") != nullptr; }

// "name[:port]": the port after the first ":" with automatic base; 80 without.
WebKey ParseHost(int type, const char* host, const char* realm) {
  WebKey key{.server = host, .port = 80, .protocol = kProtocolCodes[type], .realm = realm};
  if (const size_t colon = key.server.find(':'); colon != std::string::npos) {
    // Has to come before the resize, which cuts the digits off. "files:8080" gives server "files"
    // and port 8080, "files:0x50" gives port 80, and a ":" with no number after it gives port 0.
    key.port = static_cast<int>(std::strtol(key.server.c_str() + colon + 1, nullptr, 0));
    key.server.resize(colon);
  }
  return key;
}

// The file store's target of a web credential, e.g. "qelm.webget:files:8080:0003".
std::string WebTarget(int type, const char* host, const char* realm) {
  // The host goes in as written, port included, so "files" and "files:80" are two targets here
  // although ParseHost gives both port 80. Without a realm its part is left out:
  // "qelm.webget:files:0003".
  std::string target = "qelm.webget:";
  target += host;
  if (realm != nullptr) {
    target += ':';
    target += realm;
  }
  target += String_Print(":%04x", type);
  return target;
}

// The two stored types behind a combined one; a single type stands alone.
int FirstType(int type) { return type == kWebCredentialServer ? kWebCredentialHttp : type == kWebCredentialProxy ? kWebCredentialHttpProxy : type; }
bool IsCombined(int type) { return type == kWebCredentialServer || type == kWebCredentialProxy; }

// Takes a single type, 2 to 5; the public functions split combined types first. Null user and
// password pass through to the back end as a deletion.
bool SetWebSingle(int type, const char* host, const char* realm, const char* user, const char* password) {
  if (UseFileStore()) return core::credentials::FileStore_Set(WebTarget(type, host, realm), user, password);
  return core::credentials::SecretService_SetWeb(ParseHost(type, host, realm), user, password);
}

std::optional<PlatformCredential> GetWebSingle(int type, const char* host, const char* realm) {
  if (UseFileStore()) return core::credentials::FileStore_Get(WebTarget(type, host, realm));
  return core::credentials::SecretService_GetWeb(ParseHost(type, host, realm));
}

}  // namespace

bool Platform_SetCredential(const char* target, const char* user, const char* password) {
  CHECK_POINTER(target);
  // Checked before the back end is chosen, so both stores refuse the same names. The log line
  // names the target and not the user.
  if (HasLineBreak(user)) {
    LOG_WARNING("Credential user name with a line break refused (%s)", target);
    return false;
  }
  if (UseFileStore()) return core::credentials::FileStore_Set(target, user, password);
  return core::credentials::SecretService_SetGeneric(target, user, password);
}

std::optional<PlatformCredential> Platform_GetCredential(const char* target) {
  CHECK_POINTER(target);
  if (UseFileStore()) return core::credentials::FileStore_Get(target);
  return core::credentials::SecretService_GetGeneric(target);
}

bool Platform_SetWebCredential(int type, const char* host, const char* realm, const char* user,
                               const char* password) {
  // WebTarget and ParseHost both build strings from the host, so a null has to stop here.
  CHECK_POINTER(host);
  if (!ValidType(type)) {
    LOG_WARNING("Platform_SetWebCredential: Invalid type parameter (%d)", type);
    return false;
  }
  if (HasLineBreak(user)) {
    LOG_WARNING("Credential user name with a line break refused (%s)", host);
    return false;
  }
  const int first = FirstType(type);
  if (!IsCombined(type)) return SetWebSingle(first, host, realm, user, password);
  // Both results are computed before the ||. Written as one expression, a success for the first
  // type would skip the second and leave it without the new pair, or undeleted.
  const bool a = SetWebSingle(first, host, realm, user, password);
  // Relies on the numbering of the types: 0 becomes 2 and then 3, 1 becomes 4 and then 5.
  const bool b = SetWebSingle(first + 1, host, realm, user, password);
  return a || b;
}

std::optional<PlatformCredential> Platform_GetWebCredential(int type, const char* host, const char* realm) {
  CHECK_POINTER(host);
  if (!ValidType(type)) {
    LOG_WARNING("FindWebCredential: Invalid type parameter (%d)", type);
    return std::nullopt;
  }
  const int first = FirstType(type);
  // For type 0 this looks up type 2; the file store then goes on to type 3 if nothing was found. A
  // single type is looked up once.
  std::optional<PlatformCredential> found = GetWebSingle(first, host, realm);
  // The keyring is asked for the first type of a pair only; the files for both.
  if (!found && IsCombined(type) && UseFileStore()) found = GetWebSingle(first + 1, host, realm);
  return found;
}

void Platform_SetCredentialStorage(const char* directory) { core::credentials::FileStore_SetDirectory(directory); }

void Platform_SetCredentialKeyFile(const char* path) { core::credentials::FileStore_SetKeyFile(path); }
