// SHA-1 and SHA-2 digests over OpenSSL's EVP digests.
#include "core/crypto/hash-sha.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include "core/core.h"
#include "core/crypto/hash.h"

namespace {

// Runs four SHA algorithms through one set of functions over an OpenSSL digest context. A new
// context has no algorithm; SetHashSize picks one by digest size and starts it, Process feeds it
// and GetDigest ends the run. The choice survives the end of a run, so Reset can start the same
// algorithm again.
constexpr uint32_t kSHAContextTag = 0xb92ebd33;

struct SHAContext {
  uint32_t tag;
  // Owned by this record and freed with it, unlike md, which is shared by the whole process.
  EVP_MD_CTX* evp;
  const EVP_MD* md;  // null until SetHashSize
  size_t digest_size;
  bool running;      // begun and not yet finished
};

SHAContext* ToContext(void* context) {
  CHECK_RECORD(context, kSHAContextTag);
  return static_cast<SHAContext*>(context);
}

// Fetched once: an implicit fetch on every start would dominate small digests.
const EVP_MD* FetchDigest(const char* name) {
  const EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  if (md == nullptr) DEBUG_ABORT("Unable to load the %s digest", name);
  return md;
}

// Each size has its own static, so an algorithm is fetched when first asked for, and once even if
// threads race. The fetched digests are kept until the process ends.
const EVP_MD* DigestForSize(size_t size) {
  switch (size) {
    case 20: {
      static const EVP_MD* const md = FetchDigest("SHA1");
      return md;
    }
    case 32: {
      static const EVP_MD* const md = FetchDigest("SHA256");
      return md;
    }
    case 48: {
      static const EVP_MD* const md = FetchDigest("SHA384");
      return md;
    }
    case 64: {
      static const EVP_MD* const md = FetchDigest("SHA512");
      return md;
    }
  }
  DEBUG_ABORT("Invalid SHA hash size");
}

bool Begin(SHAContext* sha) {
  // Starting again on a context in mid-run discards what it was fed.
  sha->running = EVP_DigestInit_ex2(sha->evp, sha->md, nullptr) == 1;
  // OpenSSL's error queue belongs to the thread; an entry left here could be taken for the failure
  // of a later, unrelated call.
  if (!sha->running) ERR_clear_error();
  return sha->running;
}

}  // namespace

void* SHA_Create() {
  // Zero fill leaves md null and running false, so Process, Reset and GetDigest answer false until
  // a size is set.
  SHAContext* sha = static_cast<SHAContext*>(MEMORY_ALLOC(sizeof(SHAContext), kMemoryZeroFill));
  sha->tag = kSHAContextTag;
  sha->evp = EVP_MD_CTX_new();
  if (sha->evp == nullptr) DEBUG_ABORT("No memory available for a digest context");
  return sha;
}

bool SHA_Delete(void** context) {
  CHECK_POINTER(context);
  SHAContext* sha = ToContext(*context);
  EVP_MD_CTX_free(sha->evp);
  MEMORY_FREE(sha);
  *context = nullptr;
  return true;
}

bool SHA_SetHashSize(void* context, size_t size) {
  SHAContext* sha = ToContext(context);
  sha->md = DigestForSize(size);
  sha->digest_size = size;
  return Begin(sha);
}

bool SHA_Reset(void* context) {
  SHAContext* sha = ToContext(context);
  return sha->md != nullptr && Begin(sha);
}

bool SHA_Process(void* context, const uint8_t* bytes, size_t length) {
  SHAContext* sha = ToContext(context);
  if (length > 0x7fffffff || !sha->running) return false;
  if (length != 0) CHECK_POINTER(bytes);
  return EVP_DigestUpdate(sha->evp, bytes, length) == 1;
}

bool SHA_GetDigest(void* context, uint8_t* out, size_t capacity) {
  SHAContext* sha = ToContext(context);
  CHECK_POINTER(out);
  if (!sha->running || capacity < sha->digest_size) return false;
  // Cleared before the final call, so a failed finish also needs a Reset. The capacity test above
  // comes earlier still and leaves the run intact.
  sha->running = false;
  if (EVP_DigestFinal_ex(sha->evp, out, nullptr) == 1) return true;
  ERR_clear_error();
  return false;
}

namespace {
// The four tables share the functions; SetHashSize with kDigestSize selects
// the algorithm.
constexpr HashInterface SHAHashInterface(const char* name, size_t size) {
  return {
      .kName = name,
      .kDigestSize = size,
      .Create = SHA_Create,
      .Delete = SHA_Delete,
      .SetHashSize = SHA_SetHashSize,
      .Reset = SHA_Reset,
      .Process = SHA_Process,
      .GetDigest = SHA_GetDigest,
  };
}
}  // namespace

// A constexpr variable is local to its file by default; the extern declarations in hash.h give
// these four external linkage.
constexpr HashInterface kSHA1HashInterface = SHAHashInterface("SHA1", 20);
constexpr HashInterface kSHA256HashInterface = SHAHashInterface("SHA256", 32);
constexpr HashInterface kSHA384HashInterface = SHAHashInterface("SHA384", 48);
constexpr HashInterface kSHA512HashInterface = SHAHashInterface("SHA512", 64);
