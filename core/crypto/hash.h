// Message digests behind one function table, chosen by name, object
// identifier or digest size: CRC-32, MD5, SHA-1, SHA-256, SHA-384, SHA-512.
//
// The tables are constant and shared by every thread; a context or a Hash
// handle belongs to one thread at a time. Null handles, wrong class tags,
// null required pointers and incomplete tables stop the process; a digest
// that cannot be produced gives false or empty text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

// The largest digest the text functions take.
constexpr size_t HASH_MAXSIZE = 64;

// One digest algorithm. A context comes from Create and goes with Delete.
// After GetDigest an MD5 or SHA context is finished: Reset it before feeding
// it again (Process on a finished context answers false). A CRC context may
// be read and fed further at any time.
struct HashInterface {
  const char* kName;
  size_t kDigestSize;
  void* (*Create)();
  // Frees the context (or drops a reference on it) and clears the pointer.
  bool (*Delete)(void** context);
  // Optional: selects the variant with this digest size and starts it.
  bool (*SetHashSize)(void* context, size_t size);
  bool (*Reset)(void* context);
  bool (*Process)(void* context, const uint8_t* bytes, size_t length);
  // False when `capacity` is below the digest size (CRC writes the first
  // min(capacity, 4) bytes instead).
  bool (*GetDigest)(void* context, uint8_t* out, size_t capacity);
};

extern const HashInterface kCRCHashInterface;     // "CRC", 4 bytes, most significant first
extern const HashInterface kMD5HashInterface;     // "MD5", 16 bytes
extern const HashInterface kSHA1HashInterface;    // "SHA1", 20 bytes
extern const HashInterface kSHA256HashInterface;  // "SHA256", 32 bytes
extern const HashInterface kSHA384HashInterface;  // "SHA384", 48 bytes
extern const HashInterface kSHA512HashInterface;  // "SHA512", 64 bytes

// The CRC-32 of the bytes continued from `crc` (0 starts a new one), the
// value of zlib's crc32. Null bytes stop the process.
uint32_t CRC_Update(uint32_t crc, const uint8_t* bytes, size_t length);

// A digest whose algorithm is chosen at run time and fed incrementally.
struct Hash;

Hash* Hash_Create();
// Drops the caller's reference and clears the pointer; the last one deletes
// the running context. Fatal for a null pointer or a wrong handle.
bool Hash_Delete(Hash** hash);
// Selects an algorithm (null: none). The current one again restarts the
// digest; another replaces the context. Always true.
bool Hash_SetInterface(Hash* hash, const HashInterface* hash_interface);
bool Hash_GetInterface(Hash* hash, const HashInterface** hash_interface);
// 0 without an algorithm.
size_t Hash_GetDigestSize(Hash* hash);
// Each false without an algorithm, else the algorithm's own answer.
bool Hash_Reset(Hash* hash);
bool Hash_Process(Hash* hash, const uint8_t* bytes, size_t length);
bool Hash_GetDigest(Hash* hash, uint8_t* out, size_t capacity);
// The digest as lowercase hexadecimal; empty without an algorithm or when it
// cannot be produced. Finishes an MD5 or SHA context.
std::string Hash_GetString(Hash* hash);

// The digest of `bytes` in one step into `out` (at least the digest size);
// false when it cannot be produced. All pointers must be set.
bool Hash_QuickDigest(const HashInterface* hash_interface, const uint8_t* bytes, size_t length, uint8_t* out,
                      size_t capacity);
// The same as lowercase hexadecimal cut to `max_chars` digits (SIZE_MAX: all);
// empty when it cannot be produced. `bytes` may be null only with length 0.
std::string Hash_QuickString(const HashInterface* hash_interface, const uint8_t* bytes, size_t length,
                             size_t max_chars = SIZE_MAX);

// Look-ups; each logs one ERROR line and answers null for what it does not
// know. Names are matched ignoring letter case ("sha256" finds "SHA256",
// "SHA-256" finds nothing); OIDs are dotted text compared exactly.
const HashInterface* Hash_InterfaceFromName(const char* name);
const HashInterface* Hash_InterfaceFromDigestSize(size_t size);
const HashInterface* Hash_InterfaceFromOid(std::string_view oid);

// Macro provider of the string expansion. A key naming an algorithm writes
// the digest of the argument text; the key "hash" takes ALGORITHM,TEXT. Any
// other key, an unknown algorithm or a missing comma: false, nothing written.
bool Hash_ExpandKey(const char* key, const char* argument, std::ostream& out);

namespace core::impl {
// Hash_InterfaceFromName without the log line, for callers that try a name
// among other meanings.
const HashInterface* HashInterfaceFromNameQuiet(std::string_view name);
}  // namespace core::impl
