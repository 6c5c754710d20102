// Decryption of zip entry data: the traditional PKWARE cipher and WinZip
// AES (PBKDF2-HMAC-SHA1 with 1000 iterations, AES in little-endian counter
// mode, HMAC-SHA1 cut to 10 bytes over the ciphertext).
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace core::zip {

class EntryDecryptor {
 public:
  EntryDecryptor() = default;
  ~EntryDecryptor();
  EntryDecryptor(const EntryDecryptor&) = delete;
  EntryDecryptor& operator=(const EntryDecryptor&) = delete;

  static constexpr size_t kPkwareHeader = 12;
  static constexpr size_t kAesVerifier = 2;
  static constexpr size_t kAesCode = 10;
  // Salt bytes of an AES strength (1, 2, 3); 0 for anything else.
  static size_t AesSaltLength(int strength);

  // Decrypts the 12-byte header; false when its last byte is not `check`
  // (a wrong password, in all but 1 of 256 cases).
  bool StartPkware(const std::string& password, const uint8_t* header, uint8_t check);
  // Derives the keys; false when the 2-byte verifier disagrees or the
  // library fails.
  bool StartAes(const std::string& password, int strength, const uint8_t* salt, const uint8_t* verifier);
  // Decrypts in place (AES: authenticating the ciphertext first).
  void Decrypt(uint8_t* data, size_t length);
  // AES: whether the stored code matches the data decrypted so far.
  bool Authenticate(const uint8_t* code);
  void Reset();

 private:
  enum class Kind { kNone, kPkware, kAes };
  void UpdateKeys(uint8_t plain);
  uint8_t StreamByte() const;

  Kind kind_ = Kind::kNone;
  uint32_t keys_[3] = {};
  EVP_CIPHER_CTX* cipher_ = nullptr;
  EVP_MAC_CTX* mac_ = nullptr;
  uint8_t counter_[16] = {};
  uint8_t pad_[16] = {};
  size_t pad_used_ = 16;
};

}  // namespace core::zip
