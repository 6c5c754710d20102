// HMAC (RFC 2104) driven by a parameter record per digest algorithm.
#include "core/crypto/hmac.h"

#include <cstring>
#include <new>

#include "core/runtime/core-class.h"
#include "core/core.h"
#include "core/crypto/hash-sha.h"
#include "core/crypto/md5.h"
#include "core/text/str.h"

namespace {

// The hash steps of one algorithm. Each answers 0 on success. `hash_final`
// also releases whatever `hash_init` acquired, whether it succeeds or not.
struct HMACParams {
  int (*hash_init)(void* context);
  int (*hash_update)(void* context, const uint8_t* data, size_t length);
  int (*hash_final)(uint8_t* out, void* context);
  // Bytes one hash context takes inside HMACContext. For the SHA records this is just a pointer,
  // as the real context lives elsewhere.
  size_t context_size;
  size_t block_size;
  size_t result_size;
};

constexpr size_t kHMACMaxBlockSize = 128;
constexpr size_t kHMACMaxContextSize = sizeof(MD5Context);
// Room for the longest result, the 64 bytes of SHA-512; every scratch and digest buffer here
// relies on it.
constexpr size_t kHMACMaxResultSize = 64;
constexpr int kHashInitFailed = 2;

int MD5Init(void* context) {
  MD5_Begin(static_cast<MD5Context*>(context));
  return 0;
}
int MD5Update(void* context, const uint8_t* data, size_t length) {
  MD5_Update(static_cast<MD5Context*>(context), data, length);
  return 0;
}
int MD5Final(uint8_t* out, void* context) {
  MD5_Final(static_cast<MD5Context*>(context), out);
  return 0;
}

// The SHA records keep one pointer to a SHA context in their slot.
template <size_t kSize>
int SHAInit(void* context) {
  void** slot = static_cast<void**>(context);
  *slot = SHA_Create();
  return SHA_SetHashSize(*slot, kSize) ? 0 : kHashInitFailed;
}
int SHAUpdate(void* context, const uint8_t* data, size_t length) {
  return SHA_Process(*static_cast<void**>(context), data, length) ? 0 : 1;
}
template <size_t kSize>
int SHAFinal(uint8_t* out, void* context) {
  // The digest is read before the context is deleted, and the deletion happens even when reading
  // fails. An initialised SHA slot must therefore see one final call, also on error paths.
  void** slot = static_cast<void**>(context);
  bool done = SHA_GetDigest(*slot, out, kSize);
  SHA_Delete(slot);
  return done ? 0 : 1;
}

template <size_t kSize, size_t kBlock>
constexpr HMACParams SHARecord() {
  return {SHAInit<kSize>, SHAUpdate, SHAFinal<kSize>, sizeof(void*), kBlock, kSize};
}

constexpr HMACParams kHMACMD5 = {MD5Init, MD5Update, MD5Final, sizeof(MD5Context), kMD5BlockSize, kMD5DigestSize};
constexpr HMACParams kHMACSHA256 = SHARecord<32, 64>();
constexpr HMACParams kCurlHMACSHA1 = SHARecord<20, 64>();
constexpr HMACParams kCurlHMACSHA384 = SHARecord<48, 128>();
constexpr HMACParams kCurlHMACSHA512 = SHARecord<64, 128>();

// One SHA record stands for all of them, since SHARecord gives each the same pointer-sized
// context.
static_assert(kHMACMD5.context_size <= kHMACMaxContextSize && kCurlHMACSHA1.context_size <= kHMACMaxContextSize);

// Tables are recognised by address, not by content, so a copy of a table finds no record; neither
// does null.
const HMACParams* RecordFor(const HashInterface* hash_interface) {
  if (hash_interface == &kMD5HashInterface) return &kHMACMD5;
  if (hash_interface == &kSHA256HashInterface) return &kHMACSHA256;
  if (hash_interface == &kSHA512HashInterface) return &kCurlHMACSHA512;
  if (hash_interface == &kSHA384HashInterface) return &kCurlHMACSHA384;
  if (hash_interface == &kSHA1HashInterface) return &kCurlHMACSHA1;
  return nullptr;
}

// A running HMAC: the record, then the inner and the outer hash context.
struct HMACContext {
  const HMACParams* params;
  void* Inner() { return reinterpret_cast<char*>(this) + kContextOffset; }
  // The outer context follows the inner one directly, so its position depends on the record and
  // `params` must be set first.
  void* Outer() { return static_cast<char*>(Inner()) + params->context_size; }
  static constexpr size_t kContextOffset = 16;
};
// The record pointer has to fit before offset 16, where the inner context begins.
static_assert(sizeof(HMACContext) <= HMACContext::kContextOffset);

// Starts a hash over the key XOR-ed with `pad` and filled to one block.
bool StartPadded(const HMACParams* params, void* context, const uint8_t* key, size_t key_length, uint8_t pad) {
  if (params->hash_init(context) != 0) return false;
  uint8_t block[kHMACMaxBlockSize];
  // Key bytes past the end count as zero. With the one-byte key 0x6b and pad 0x36 the block is
  // 0x5d followed by 0x36 up to the block size. A key longer than the block would be cut here,
  // which is why HMACInit shortens it first.
  for (size_t i = 0; i < params->block_size; i++) block[i] = uint8_t((i < key_length ? key[i] : 0) ^ pad);
  return params->hash_update(context, block, params->block_size) == 0;
}

// Builds both hashes at once: the inner one has taken key ^ 0x36 and waits for the data, the outer
// one has taken key ^ 0x5c and waits for the inner digest. Null means a hash step failed. The
// caller owns the result and gives it up to HMACFinal.
HMACContext* HMACInit(const HMACParams* params, const uint8_t* key, size_t key_length) {
  uint8_t hashed_key[kHMACMaxResultSize];
  // For SHA-256 a 64-byte key is used as it is, while a 65-byte key is replaced by its 32-byte
  // digest.
  if (key_length > params->block_size) {
    alignas(16) uint8_t context[kHMACMaxContextSize];
    if (params->hash_init(context) != 0) return nullptr;
    bool fed = params->hash_update(context, key, key_length) == 0;
    // The final step runs before `fed` is looked at, because it is also what releases the context
    // after a failed update.
    if (params->hash_final(hashed_key, context) != 0 || !fed) return nullptr;
    // From here `key` points into the local buffer, which has to stay in scope until both pads are
    // made.
    key = hashed_key;
    key_length = params->result_size;
  }
  // One allocation holds the record pointer and both contexts: for MD5, with its 88-byte context,
  // 16 + 2 * 88 = 192 bytes.
  void* block = MEMORY_ALLOC(HMACContext::kContextOffset + 2 * params->context_size, kMemoryZeroFill);
  HMACContext* hmac = new (block) HMACContext{params};
  if (!StartPadded(params, hmac->Inner(), key, key_length, 0x36)) {
    MEMORY_FREE(hmac);
    return nullptr;
  }
  if (!StartPadded(params, hmac->Outer(), key, key_length, 0x5c)) {
    uint8_t scratch[kHMACMaxResultSize];
    // The inner hash is already running at this point, so it is finished into a scratch buffer
    // merely to release it.
    params->hash_final(scratch, hmac->Inner());
    MEMORY_FREE(hmac);
    return nullptr;
  }
  return hmac;
}

// Finishes and frees the context whatever the outcome; 0 on success.
int HMACFinal(HMACContext* hmac, uint8_t* out) {
  const HMACParams* params = hmac->params;
  uint8_t inner[kHMACMaxResultSize];
  int result = params->hash_final(inner, hmac->Inner());
  // The outer hash takes the inner digest as its whole message, after the padded key block it was
  // started with.
  if (result == 0) result = params->hash_update(hmac->Outer(), inner, params->result_size);
  uint8_t scratch[kHMACMaxResultSize];
  // The outer context must be finished even after an earlier error, or it would stay allocated. In
  // that case the bytes go to `scratch` and leave `out` untouched.
  int outer = params->hash_final(result == 0 ? out : scratch, hmac->Outer());
  MEMORY_FREE(hmac);
  // The earliest error wins over the outcome of the outer hash.
  return result != 0 ? result : outer;
}

constexpr uint32_t kHMACTag = 0xdd12155e;

// The object one call works with: its running context, if any, and record.
struct HMAC {
  ClassStruct header;
  // Owned while not null; HMAC_Finish takes it out, and HMAC_DeleteInt disposes of one that was
  // left unfinished.
  HMACContext* context;
  const HMACParams* params;
};

bool HMAC_DeleteInt(void** location) {
  CHECK_POINTER(location);
  CHECK_CLASS(*location, kHMACTag);
  HMAC* hmac = static_cast<HMAC*>(*location);
  // Reached with a context when a one-shot stopped early, for instance on a failed update or a
  // buffer that is too small. Finishing it into scratch is the way to free it.
  if (hmac->context != nullptr) {
    uint8_t scratch[kHMACMaxResultSize];
    HMACFinal(hmac->context, scratch);
  }
  MEMORY_FREE(hmac);
  *location = nullptr;
  return true;
}

// Releases the object at the end of every one-shot call.
struct HMACHolder {
  HMAC* hmac;
  HMACHolder() {
    void* block = MEMORY_ALLOC(sizeof(HMAC), kMemoryZeroFill);
    hmac = new (block) HMAC{ClassStruct(kHMACTag, HMAC_DeleteInt), nullptr, nullptr};
  }
  // Ties the release to scope, so the early returns of the one-shots need no cleanup of their own.
  ~HMACHolder() { Class_Release(reinterpret_cast<void**>(&hmac)); }
  HMACHolder(const HMACHolder&) = delete;
  HMACHolder& operator=(const HMACHolder&) = delete;
};

// Steps 1 to 3 of both one-shots: record, key, data.
bool HMAC_Start(HMAC* hmac, const HashInterface* hash_interface, const uint8_t* data, size_t data_length,
                const uint8_t* key, size_t key_length) {
  CHECK_CLASS(hmac, kHMACTag);
  if (data_length != 0) CHECK_POINTER(data);
  if (key_length != 0) CHECK_POINTER(key);
  // The record is stored before anything can fail later on, as the callers read the result size
  // from it after a successful start.
  hmac->params = RecordFor(hash_interface);
  if (hmac->params == nullptr) return false;
  hmac->context = HMACInit(hmac->params, key, key_length);
  if (hmac->context == nullptr) return false;
  // Empty data skips the update and is no failure: the result is then the HMAC of an empty
  // message. On a failed update the context stays in the object for the holder to release.
  return data_length == 0 || hmac->params->hash_update(hmac->context->Inner(), data, data_length) == 0;
}

bool HMAC_Finish(HMAC* hmac, uint8_t* out) {
  CHECK_CLASS(hmac, kHMACTag);
  HMACContext* context = hmac->context;
  // Detached first, because HMACFinal frees the context whatever happens; a pointer left behind
  // would be freed again by HMAC_DeleteInt. A second finish finds null and gives false.
  hmac->context = nullptr;
  return context != nullptr && HMACFinal(context, out) == 0;
}

std::string HMAC_GetString(HMAC* hmac, size_t max_chars) {
  CHECK_CLASS(hmac, kHMACTag);
  uint8_t digest[kHMACMaxResultSize];
  if (hmac->context == nullptr || hmac->params->result_size > kHMACMaxResultSize || !HMAC_Finish(hmac, digest))
    return {};
  return String_ConvertToHex(digest, hmac->params->result_size, true, max_chars);
}

}  // namespace

bool HMAC_QuickDigest(const HashInterface* hash_interface, const uint8_t* data, size_t data_length,
                      const uint8_t* key, size_t key_length, uint8_t* out, size_t capacity) {
  CHECK_POINTER(out);
  HMACHolder holder;
  if (!HMAC_Start(holder.hmac, hash_interface, data, data_length, key, key_length)) return false;
  // The needed size is known once HMAC_Start has chosen the record. Returning here leaves `out`
  // unwritten and the running context to the holder.
  if (capacity < holder.hmac->params->result_size) return false;
  return HMAC_Finish(holder.hmac, out);
}

std::string HMAC_QuickString(const HashInterface* hash_interface, const uint8_t* text, size_t text_length,
                             const uint8_t* key, size_t key_length) {
  HMACHolder holder;
  if (!HMAC_Start(holder.hmac, hash_interface, text, text_length, key, key_length)) return {};
  return HMAC_GetString(holder.hmac, SIZE_MAX);
}
