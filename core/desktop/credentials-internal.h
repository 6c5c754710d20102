// The two credential back ends behind core/desktop/credentials.h.
#pragma once

#include <optional>
#include <string>

#include "core/desktop/credentials.h"

namespace core::credentials {

// Credential files, one per target (the SHA-1 of the target + ".cred").
// Both halves given: stores them; otherwise erases the target's file and
// answers whether there was one.
bool FileStore_Set(const std::string& target, const char* user, const char* password);
std::optional<PlatformCredential> FileStore_Get(const std::string& target);
void FileStore_SetDirectory(const char* directory);
void FileStore_SetKeyFile(const char* path);
// Back to no directory and the default key file, for programs that run the
// store more than once (tests).
void FileStore_Reset();

// The session's Secret Service, when one runs.
bool SecretService_Available();
// Generic items {service = target, account = user}.
std::optional<PlatformCredential> SecretService_GetGeneric(const std::string& target);
// Changes or deletes an existing item; adds one only with both halves.
bool SecretService_SetGeneric(const std::string& target, const char* user, const char* password);
// Internet items {server, port, protocol code, realm, authtype, account}.
struct WebKey {
  std::string server;
  int port;
  const char* protocol;  // four-character code: "http", "htps", "htpx", "htsx"
  const char* realm;     // null: any realm when searching, empty when storing
};
std::optional<PlatformCredential> SecretService_GetWeb(const WebKey& key);
// Both halves: replaces every matching item with one. Otherwise deletes the
// first match and answers whether there was one.
bool SecretService_SetWeb(const WebKey& key, const char* user, const char* password);

}  // namespace core::credentials
