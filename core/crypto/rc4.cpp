/*
 * Implements RC4 as a table of functions over an opaque, tagged state. RC4_Create makes the state,
 * the two key setters share SetKey, which builds the permutation from the key, and the four data
 * entry points share Transform, which XORs the key stream into the output buffer. The position in
 * the stream lives in the state, so the order and the lengths of the calls determine which stream
 * bytes a buffer meets. Sender and receiver stay in step as long as both process the same number
 * of bytes.
 */
#include "core/crypto/rc4.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/core.h"

namespace {

constexpr uint32_t kRC4Tag = 0x4d6f4aaa;
constexpr int32_t kRC4KeyMax = 256;  // later key bytes never reach the schedule

struct RC4State {
  uint32_t tag;
  uint8_t i;
  uint8_t j;
  uint8_t S[256];
  // The modulus that repeats the key; 1 to 256 once a key is set.
  uint32_t key_length;
  uint8_t key[kRC4KeyMax];
};

RC4State* ToState(void* state) {
  // Checks the tag before the cast, so that a pointer to another kind of record is caught here.
  CHECK_RECORD(state, kRC4Tag);
  return static_cast<RC4State*>(state);
}

void Identity(RC4State* rc4) {
  for (int n = 0; n < 256; n++) rc4->S[n] = uint8_t(n);
  rc4->i = rc4->j = 0;
}

bool SetKey(void* state, const uint8_t* key, int32_t key_length) {
  RC4State* rc4 = ToState(state);
  CHECK_POINTER(key);
  // Refused before anything is written, which keeps the earlier key and stream position. It also
  // keeps the modulo below from dividing by zero.
  if (key_length <= 0) return false;
  rc4->key_length = uint32_t(std::min(key_length, kRC4KeyMax));
  std::memcpy(rc4->key, key, rc4->key_length);
  // The permutation must start afresh, or the same key would give a different stream after earlier
  // use.
  Identity(rc4);
  uint8_t j = 0;
  for (int n = 0; n < 256; n++) {
    // A short key repeats: three bytes are taken as 0, 1, 2, 0 and so on. The sum wraps modulo
    // 256.
    j = uint8_t(j + rc4->S[n] + rc4->key[n % rc4->key_length]);
    std::swap(rc4->S[n], rc4->S[j]);
  }
  return true;
}

bool Transform(void* state, uint8_t* out, int32_t length) {
  RC4State* rc4 = ToState(state);
  CHECK_POINTER(out);
  uint8_t i = rc4->i, j = rc4->j;
  uint8_t* S = rc4->S;
  // A zero or negative length runs no step and leaves the stream where it was.
  for (int32_t n = 0; n < length; n++) {
    i = uint8_t(i + 1);
    uint8_t si = S[i];
    j = uint8_t(j + si);
    uint8_t sj = S[j];
    S[i] = sj;
    S[j] = si;
    // The index is the sum of the two swapped entries modulo 256, so 200 + 100 reads entry 44.
    out[n] ^= S[uint8_t(si + sj)];
  }
  rc4->i = i;
  rc4->j = j;
  return true;
}

}  // namespace

void* RC4_Create() {
  RC4State* rc4 = static_cast<RC4State*>(MEMORY_ALLOC(sizeof(RC4State), kMemoryZeroFill));
  rc4->tag = kRC4Tag;
  Identity(rc4);
  return rc4;
}

void RC4_Delete(void** state) {
  CHECK_POINTER(state);
  // Called only for its tag check, before the memory is freed.
  ToState(*state);
  MEMORY_FREE(*state);
  *state = nullptr;
}

bool RC4_SetMode(void* state, int mode) {
  ToState(state);
  return mode == 0;
}

bool RC4_SetEncryptKey(void* state, const uint8_t* key, int32_t key_length, const uint8_t*, int32_t) {
  return SetKey(state, key, key_length);
}

bool RC4_SetDecryptKey(void* state, const uint8_t* key, int32_t key_length, const uint8_t*, int32_t) {
  return SetKey(state, key, key_length);
}

bool RC4_Encrypt(void* state, const uint8_t*, int32_t, uint8_t* out, int32_t out_length) {
  return Transform(state, out, out_length);
}

bool RC4_Decrypt(void* state, const uint8_t*, int32_t, uint8_t* out, int32_t out_length) {
  return Transform(state, out, out_length);
}

bool RC4_EncryptFinal(void* state, uint8_t* out, int32_t out_length, const uint8_t*, int32_t) {
  return Transform(state, out, out_length);
}

bool RC4_DecryptFinal(void* state, uint8_t* out, int32_t out_length, const uint8_t*, int32_t) {
  return Transform(state, out, out_length);
}

const CryptSymmetricInterface kRC4Interface = {
    .name = "RC4",
    .reserved = 0,
    .Create = RC4_Create,
    .Delete = RC4_Delete,
    .SetMode = RC4_SetMode,
    .SetEncryptKey = RC4_SetEncryptKey,
    .SetDecryptKey = RC4_SetDecryptKey,
    .Encrypt = RC4_Encrypt,
    .EncryptFinal = RC4_EncryptFinal,
    .Decrypt = RC4_Decrypt,
    .DecryptFinal = RC4_DecryptFinal,
};
