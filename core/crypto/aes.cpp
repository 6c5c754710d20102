// AES decryption over OpenSSL's EVP ciphers.
#include "core/crypto/aes.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include "core/core.h"
#include "core/runtime/log.h"

namespace {
constexpr uint32_t kAESTag = 0x505c4ff2;
}  // namespace

// `tag` must stay the first member, because CHECK_RECORD reads it at offset 0. AES_Create
// zero-fills the block, so `keyed` starts false.
struct AES {
  uint32_t tag;
  EVP_CIPHER_CTX* evp;
  int mode;
  bool keyed;  // between a successful key and the end of its message
};

namespace {

AES* ToAES(AES* aes) {
  CHECK_RECORD(aes, kAESTag);
  return aes;
}

using CipherGetter = const EVP_CIPHER* (*)();

// By mode, then by key length 16, 24, 32.
constexpr CipherGetter kCiphers[3][3] = {
    {EVP_aes_128_ecb, EVP_aes_192_ecb, EVP_aes_256_ecb},
    {EVP_aes_128_cbc, EVP_aes_192_cbc, EVP_aes_256_cbc},
    {EVP_aes_128_gcm, EVP_aes_192_gcm, EVP_aes_256_gcm},
};

// `mode` indexes the table unchecked, which relies on AES_SetMode letting only 0, 1 and 2 through.
// Any other key length gives null.
const EVP_CIPHER* CipherFor(int mode, int32_t key_length) {
  int index = key_length == 16 ? 0 : key_length == 24 ? 1 : key_length == 32 ? 2 : -1;
  return index < 0 ? nullptr : kCiphers[mode][index]();
}

// The reset drops whatever an earlier message left in the context. GCM needs three steps in this
// order: cipher, IV length, then key and IV. OpenSSL assumes a 12-byte IV, so a 16-byte one would
// be cut short if its length were set later. For ECB and CBC padding is turned off; otherwise
// OpenSSL would hold back the last block and try to strip padding from it.
bool Start(AES* aes, const EVP_CIPHER* cipher, const uint8_t* key, const uint8_t* iv, int32_t iv_length) {
  EVP_CIPHER_CTX_reset(aes->evp);
  if (aes->mode == kAESModeGCM)
    return EVP_DecryptInit_ex(aes->evp, cipher, nullptr, nullptr, nullptr) == 1 &&
           EVP_CIPHER_CTX_ctrl(aes->evp, EVP_CTRL_GCM_SET_IVLEN, iv_length, nullptr) == 1 &&
           EVP_DecryptInit_ex(aes->evp, nullptr, nullptr, key, iv) == 1;
  return EVP_DecryptInit_ex(aes->evp, cipher, nullptr, key, iv) == 1 && EVP_CIPHER_CTX_set_padding(aes->evp, 0) == 1;
}

// Deciphers in place; true when every byte came back.
bool Update(AES* aes, uint8_t* buffer, int32_t length) {
  if (length == 0) return true;
  int done = 0;
  // `done` equals `length` because no input is held back: ECB and CBC get whole blocks with
  // padding off, and GCM works as a stream.
  return EVP_DecryptUpdate(aes->evp, buffer, &done, buffer, length) == 1 && done == length;
}

// Empties this thread's OpenSSL error queue, so a failure here is not mistaken for one of a later
// OpenSSL call. Answers false so callers can write `|| Failed()`.
bool Failed() {
  ERR_clear_error();
  return false;
}

}  // namespace

AES* AES_Create() {
  AES* aes = static_cast<AES*>(MEMORY_ALLOC(sizeof(AES), kMemoryZeroFill));
  aes->tag = kAESTag;
  aes->evp = EVP_CIPHER_CTX_new();
  if (aes->evp == nullptr) DEBUG_ABORT("No memory available for a cipher context");
  aes->mode = kAESModeECB;
  return aes;
}

bool AES_Delete(AES** aes) {
  CHECK_POINTER(aes);
  ToAES(*aes);
  EVP_CIPHER_CTX_free((*aes)->evp);
  MEMORY_FREE(*aes);
  *aes = nullptr;
  return true;
}

bool AES_SetMode(AES* aes, int mode) {
  ToAES(aes);
  if (mode != kAESModeECB && mode != kAESModeCBC && mode != kAESModeGCM) return false;
  aes->mode = mode;
  return true;
}

bool AES_SetDecryptKey(AES* aes, const uint8_t* key, int32_t key_length, const uint8_t* iv, int32_t iv_length) {
  ToAES(aes);
  CHECK_POINTER(key);
  // Cleared first, so every failure below leaves the handle without a key rather than with the
  // previous one.
  aes->keyed = false;
  const EVP_CIPHER* cipher = CipherFor(aes->mode, key_length);
  if (cipher == nullptr) return false;
  if (aes->mode == kAESModeCBC && (iv == nullptr || iv_length != AES_BLOCKSIZE)) return false;
  if (aes->mode == kAESModeGCM && (iv == nullptr || iv_length < 1)) return false;
  if (!Start(aes, cipher, key, aes->mode == kAESModeECB ? nullptr : iv, iv_length)) return Failed();
  aes->keyed = true;
  return true;
}

bool AES_Decrypt(AES* aes, const uint8_t* aad, int32_t aad_length, uint8_t* buffer, int32_t length) {
  ToAES(aes);
  CHECK_POINTER(buffer);
  if (length < 0) return false;
  if (aes->mode != kAESModeGCM && length % AES_BLOCKSIZE != 0) {
    LOG_ERROR("Length must be a multiple of AES_BLOCKSIZE");
    return false;
  }
  if (!aes->keyed) return false;
  if (aes->mode == kAESModeGCM && aad_length > 0) {
    CHECK_POINTER(aad);
    int done = 0;
    // A null output pointer tells OpenSSL that the input is additional data. It has to precede all
    // ciphertext, so pass it with the first call of a message only.
    if (EVP_DecryptUpdate(aes->evp, nullptr, &done, aad, aad_length) != 1) return Failed();
  }
  return Update(aes, buffer, length) || Failed();
}

bool AES_DecryptFinal(AES* aes, uint8_t* buffer, int32_t length, const uint8_t* tag, int32_t tag_length) {
  ToAES(aes);
  if (length != 0) CHECK_POINTER(buffer);
  if (!aes->keyed || length < 0) return false;
  // From here on the message is over, even when a later check fails.
  aes->keyed = false;
  if (aes->mode != kAESModeGCM && length % AES_BLOCKSIZE != 0) return false;
  if (!Update(aes, buffer, length)) return Failed();
  if (aes->mode == kAESModeGCM) {
    if (tag == nullptr || tag_length < 1 || tag_length > AES_BLOCKSIZE) return false;
    // OpenSSL needs the expected tag before EVP_DecryptFinal_ex, which does the comparison. The
    // cast is there only because the control call takes a non-const pointer.
    if (EVP_CIPHER_CTX_ctrl(aes->evp, EVP_CTRL_GCM_SET_TAG, tag_length, const_cast<uint8_t*>(tag)) != 1)
      return Failed();
  }
  uint8_t rest[AES_BLOCKSIZE];
  int done = 0;
  // No bytes may come out at this point, as Update has already delivered them all. In GCM a wrong
  // tag makes this call fail after `buffer` has been overwritten.
  return (EVP_DecryptFinal_ex(aes->evp, rest, &done) == 1 && done == 0) || Failed();
}
