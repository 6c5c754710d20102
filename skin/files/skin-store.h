// Skin stores: an enciphered zip image of the skin inside a container marked
// "QVRSS1", found in a program file's ".skinstore" section (ELF), after a PE
// image's sections (up to its certificate table), or anywhere in any other
// file. Stores only obscure the skin; a program file's own signature is what
// vouches for it.
//
// Container, from the magic on (unsigned 32-bit big-endian integers): magic
// (6), iteration count C (32 to 2^22), salt length S, salt, IV length L (1 to
// 12), IV, ciphertext length N, key material (C / 32 bytes), ciphertext (N),
// GCM tag (16). Every field must lie inside the region. The key material is
// stored byte-reversed when C is at least 65,536. The key is PBKDF2 with
// HMAC-SHA1 over the key material, the salt and C (32 bytes); the payload is
// AES-256-GCM. scripts/make-skinstore.py writes stores.
//
// Any thread; nothing is logged but DEBUG lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr char kSkinStoreV1Signature[] = "QVRSS1";
constexpr uint32_t kSkinStoreMinIterations = 32;
constexpr uint32_t kSkinStoreMaxIterations = 1u << 22;
// From this iteration count on the key material is stored byte-reversed.
constexpr uint32_t kSkinStoreReversedIterations = 65536;

namespace skin {

class SkinStore {
 public:
  // The decrypted zip image of the store in the file at `path`; empty when
  // there is none, it cannot be read or it does not decrypt.
  static std::vector<uint8_t> Get(const char* path);
  // The same for a region already in memory (the first store in it).
  static std::vector<uint8_t> Decode(const uint8_t* region, size_t size);
};

}  // namespace skin
