// PBKDF2 with HMAC-SHA1 over OpenSSL.
#include <openssl/err.h>
#include <openssl/evp.h>

#include <climits>

#include "core/core.h"
#include "core/crypto/hmac.h"

bool HMACSHA1_DeriveKey(const uint8_t* password, size_t password_length, const uint8_t* salt,
                        size_t salt_length, uint32_t iterations, uint8_t* key, size_t key_length) {
  if (password_length != 0) CHECK_POINTER(password);
  if (salt_length != 0) CHECK_POINTER(salt);
  CHECK_POINTER(key);
  // The upper limits on the iterations and the two lengths keep the int casts below from turning a
  // large value negative.
  if (key_length > 0xffff || iterations == 0 || iterations > INT_MAX || password_length > INT_MAX ||
      salt_length > INT_MAX)
    return false;
  if (PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char*>(password), int(password_length), salt, int(salt_length),
                             int(iterations), int(key_length), key) == 1)
    return true;
  // A failed call can leave entries in the thread's OpenSSL error queue, where a later, unrelated
  // caller would take them for its own.
  ERR_clear_error();
  return false;
}
