// The Hash handle and the one-shot digests over the digest tables.
#include "core/crypto/hash.h"

#include <new>

#include "core/runtime/core-class.h"
#include "core/core.h"
#include "core/text/str.h"

namespace {

// Drives any digest table in two ways: through a Hash handle that keeps one context between calls,
// or in one step that creates, feeds, reads and deletes a context. Both get their context from
// CreateContext, which also selects the variant where a table has several. In a handle, the
// context belongs to the table stored beside it, and Hash_SetInterface changes the two together.
constexpr uint32_t kHashTag = 0xb3855d8f;

// Stands in for null bytes of length 0, which no table has to accept.
constexpr uint8_t kNoBytes[1] = {0};

// SetHashSize is optional and so not tested. Reset is left to Hash_SetInterface, because the
// one-step functions do not call it.
void CheckComplete(const HashInterface* hash_interface) {
  CHECK_POINTER(hash_interface);
  CHECK_POINTER(hash_interface->Create);
  CHECK_POINTER(hash_interface->Delete);
  CHECK_POINTER(hash_interface->Process);
  CHECK_POINTER(hash_interface->GetDigest);
}

void CheckTextSize(const HashInterface* hash_interface) {
  // The text functions write the digest into a stack array of HASH_MAXSIZE bytes, which a larger
  // digest would overrun.
  CHECK_ASSERT(HASH_MAXSIZE >= hash_interface->kDigestSize, "Max hash digest size is too small");
}

void* CreateContext(const HashInterface* hash_interface) {
  void* context = hash_interface->Create();
  // For the SHA tables this is also what starts the digest; if it fails, the following Process
  // answers false.
  if (hash_interface->SetHashSize != nullptr) hash_interface->SetHashSize(context, hash_interface->kDigestSize);
  return context;
}

}  // namespace

struct Hash {
  ClassStruct header;
  void* context;
  const HashInterface* hash_interface;
};

namespace {

Hash* ToHash(Hash* hash) {
  CHECK_CLASS(hash, kHashTag);
  return hash;
}

bool Hash_DeleteInt(void** location) {
  CHECK_POINTER(location);
  Hash* hash = ToHash(static_cast<Hash*>(*location));
  // The context is null in a handle that has no algorithm selected.
  if (hash->context != nullptr) hash->hash_interface->Delete(&hash->context);
  MEMORY_FREE(hash);
  *location = nullptr;
  return true;
}

}  // namespace

Hash* Hash_Create() {
  void* block = MEMORY_ALLOC(sizeof(Hash), kMemoryZeroFill);
  return new (block) Hash{ClassStruct(kHashTag, Hash_DeleteInt), nullptr, nullptr};
}

bool Hash_Delete(Hash** hash) {
  CHECK_POINTER(hash);
  ToHash(*hash);
  Class_Release(reinterpret_cast<void**>(hash));
  return true;
}

bool Hash_SetInterface(Hash* hash, const HashInterface* hash_interface) {
  ToHash(hash);
  // Same table: the context is restarted in place rather than reallocated. Null on a handle
  // without an algorithm changes nothing.
  if (hash_interface == hash->hash_interface) {
    if (hash_interface != nullptr) hash_interface->Reset(hash->context);
    return true;
  }
  // The old table must delete its own context before the pointer is replaced: going from MD5 to
  // SHA-256, the SHA Delete would be handed an MD5 context and fail its tag check.
  if (hash->context != nullptr) hash->hash_interface->Delete(&hash->context);
  hash->context = nullptr;
  hash->hash_interface = hash_interface;
  if (hash_interface == nullptr) return true;
  CHECK_POINTER(hash_interface->kName);
  CHECK_ASSERT(hash_interface->kDigestSize != 0, "%s: DigestSize must not be zero", "Hash_SetInterface");
  CheckComplete(hash_interface);
  CHECK_POINTER(hash_interface->Reset);
  hash->context = CreateContext(hash_interface);
  return true;
}

bool Hash_GetInterface(Hash* hash, const HashInterface** hash_interface) {
  ToHash(hash);
  CHECK_POINTER(hash_interface);
  *hash_interface = hash->hash_interface;
  return true;
}

size_t Hash_GetDigestSize(Hash* hash) {
  ToHash(hash);
  return hash->hash_interface != nullptr ? hash->hash_interface->kDigestSize : 0;
}

bool Hash_Reset(Hash* hash) {
  ToHash(hash);
  return hash->hash_interface != nullptr && hash->hash_interface->Reset(hash->context);
}

bool Hash_Process(Hash* hash, const uint8_t* bytes, size_t length) {
  ToHash(hash);
  return hash->hash_interface != nullptr && hash->hash_interface->Process(hash->context, bytes, length);
}

bool Hash_GetDigest(Hash* hash, uint8_t* out, size_t capacity) {
  ToHash(hash);
  return hash->hash_interface != nullptr && hash->hash_interface->GetDigest(hash->context, out, capacity);
}

std::string Hash_GetString(Hash* hash) {
  ToHash(hash);
  const HashInterface* hash_interface = hash->hash_interface;
  if (hash_interface == nullptr || hash->context == nullptr) return {};
  CheckTextSize(hash_interface);
  uint8_t digest[HASH_MAXSIZE];
  // Taking the text ends an MD5 or SHA run, so a second call gives empty text until a Reset; a CRC
  // gives the same text again.
  if (!hash_interface->GetDigest(hash->context, digest, hash_interface->kDigestSize)) return {};
  return String_ConvertToHex(digest, hash_interface->kDigestSize, true);
}

bool Hash_QuickDigest(const HashInterface* hash_interface, const uint8_t* bytes, size_t length, uint8_t* out,
                      size_t capacity) {
  CheckComplete(hash_interface);
  CHECK_POINTER(bytes);
  CHECK_POINTER(out);
  void* context = CreateContext(hash_interface);
  // A refused Process skips GetDigest, but both outcomes reach the Delete below, so the context is
  // not leaked.
  bool result = hash_interface->Process(context, bytes, length) &&
                hash_interface->GetDigest(context, out, capacity);
  hash_interface->Delete(&context);
  return result;
}

std::string Hash_QuickString(const HashInterface* hash_interface, const uint8_t* bytes, size_t length,
                             size_t max_chars) {
  // Comes first because CheckTextSize reads through the table pointer.
  CheckComplete(hash_interface);
  CheckTextSize(hash_interface);
  if (bytes == nullptr) {
    if (length != 0) DEBUG_ABORT("Pointer is NULL");
    // Hash_QuickDigest refuses null bytes even for length 0, so empty input gets a real address.
    bytes = kNoBytes;
  }
  uint8_t digest[HASH_MAXSIZE];
  if (!Hash_QuickDigest(hash_interface, bytes, length, digest, hash_interface->kDigestSize)) return {};
  // The cut counts digits, not bytes: 8 keeps the first four bytes of the digest.
  return String_ConvertToHex(digest, hash_interface->kDigestSize, true, max_chars);
}
