// Stored credentials: user names and passwords the user chose to remember,
// for named targets and for web servers and proxies, kept between runs.
//
// They live in the session's Secret Service (the desktop keyring) when one
// runs on the session bus, and otherwise, or always in command-line mode
// (kDebugFlagCmdLine), in a directory of credential files, one per target,
// named by Platform_SetCredentialStorage. A credential file holds the user
// name and the password enciphered (AES-256-GCM) with a key that lives apart
// from the files (see Platform_SetCredentialKeyFile); a clear-text password
// line of an older file is still read and replaced on the next store.
//
// Any thread. Null targets and host texts are fatal; everything that comes
// from scripts (types, missing halves of a pair) answers false instead.
#pragma once

#include <optional>
#include <string>

struct PlatformCredential {
  std::string user;
  std::string password;
};

// Web credential types.
constexpr int kWebCredentialServer = 0;      // HTTP and HTTPS server (stores 2 and 3)
constexpr int kWebCredentialProxy = 1;       // HTTP and HTTPS proxy (stores 4 and 5)
constexpr int kWebCredentialHttp = 2;
constexpr int kWebCredentialHttps = 3;
constexpr int kWebCredentialHttpProxy = 4;
constexpr int kWebCredentialHttpsProxy = 5;

// With a user name or a password: stores the pair (both must be given for a
// new credential; a user name holding CR or LF is refused). With neither:
// deletes the credential and answers whether there was one.
bool Platform_SetCredential(const char* target, const char* user, const char* password);
std::optional<PlatformCredential> Platform_GetCredential(const char* target);

// `host` is "name" or "name:port" (port 80 when absent; decimal, 0x hex or
// leading-0 octal); `realm` may be null. Type 0 stores types 2 and 3, type 1
// types 4 and 5 (true when either succeeded); reading type 0 or 1 answers the
// first found of its two. A type outside 0..5 answers false or nothing.
bool Platform_SetWebCredential(int type, const char* host, const char* realm, const char* user,
                               const char* password);
std::optional<PlatformCredential> Platform_GetWebCredential(int type, const char* host, const char* realm);

// The same lookups into fixed caller buffers, for the script binding. The
// user name is copied first (cut to size - 1 bytes and a terminator), and
// the password likewise only when the name fitted whole. False when there is
// no credential (nothing written), when a text has as many bytes as its
// buffer or more, or for a size of 0 or less (that buffer not written); true
// when both fitted.
bool Platform_GetCredentialInterop(const char* target, char* user, int user_size, char* password,
                                   int password_size);
bool Platform_GetWebCredentialInterop(int type, const char* host, const char* realm, char* user, int user_size,
                                      char* password, int password_size);

// The credential-file directory. The first non-empty setting wins; without
// one the file store holds nothing (reads absent, writes false).
void Platform_SetCredentialStorage(const char* directory);
// The 32-byte key file that protects the stored passwords; default
// "~/.config/tarnex/credentials.key". Created (mode 0600) on first store.
void Platform_SetCredentialKeyFile(const char* path);
