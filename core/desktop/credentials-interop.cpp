// Stored credentials copied into the fixed buffers of the script binding.
#include <optional>

#include "core/core.h"
#include "core/desktop/credentials.h"
#include "core/text/str.h"

namespace {

// Copies what fits with a terminator; whether the whole text did. Nothing is
// written for a size of 0 or less.
bool CopyWhole(const std::string& text, char* buffer, int size) {
  if (size <= 0) return false;
  String_CopyLength(buffer, std::string_view(text), static_cast<size_t>(size));
  return text.size() < static_cast<size_t>(size);
}

bool CopyPair(const std::optional<PlatformCredential>& credential, char* user, int user_size, char* password,
              int password_size) {
  CHECK_POINTER(user);
  CHECK_POINTER(password);
  if (!credential) return false;
  return CopyWhole(credential->user, user, user_size) && CopyWhole(credential->password, password, password_size);
}

}  // namespace

bool Platform_GetCredentialInterop(const char* target, char* user, int user_size, char* password,
                                   int password_size) {
  return CopyPair(Platform_GetCredential(target), user, user_size, password, password_size);
}

bool Platform_GetWebCredentialInterop(int type, const char* host, const char* realm, char* user, int user_size,
                                      char* password, int password_size) {
  return CopyPair(Platform_GetWebCredential(type, host, realm), user, user_size, password, password_size);
}
