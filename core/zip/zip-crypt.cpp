#include "core/zip/zip-crypt-internal.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <zlib.h>

#include <cstring>

#include "core/crypto/hmac.h"

namespace core::zip {

namespace {

constexpr uint32_t kAesIterations = 1000;

uint32_t CrcStep(uint32_t value, uint8_t byte) {
  static const z_crc_t* table = get_crc_table();
  return table[(value ^ byte) & 0xFF] ^ (value >> 8);
}

}  // namespace

EntryDecryptor::~EntryDecryptor() { Reset(); }

size_t EntryDecryptor::AesSaltLength(int strength) {
  switch (strength) {
    case 1: return 8;
    case 2: return 12;
    case 3: return 16;
    default: return 0;
  }
}

void EntryDecryptor::Reset() {
  if (cipher_ != nullptr) EVP_CIPHER_CTX_free(cipher_);
  if (mac_ != nullptr) EVP_MAC_CTX_free(mac_);
  cipher_ = nullptr;
  mac_ = nullptr;
  OPENSSL_cleanse(keys_, sizeof keys_);
  OPENSSL_cleanse(pad_, sizeof pad_);
  kind_ = Kind::kNone;
}

void EntryDecryptor::UpdateKeys(uint8_t plain) {
  keys_[0] = CrcStep(keys_[0], plain);
  keys_[1] = (keys_[1] + (keys_[0] & 0xFF)) * 134775813u + 1;
  keys_[2] = CrcStep(keys_[2], static_cast<uint8_t>(keys_[1] >> 24));
}

uint8_t EntryDecryptor::StreamByte() const {
  const uint32_t temp = (keys_[2] | 2) & 0xFFFF;
  return static_cast<uint8_t>((temp * (temp ^ 1)) >> 8);
}

bool EntryDecryptor::StartPkware(const std::string& password, const uint8_t* header, uint8_t check) {
  Reset();
  kind_ = Kind::kPkware;
  keys_[0] = 0x12345678u;
  keys_[1] = 0x23456789u;
  keys_[2] = 0x34567890u;
  for (const char c : password) UpdateKeys(static_cast<uint8_t>(c));
  uint8_t plain[kPkwareHeader];
  std::memcpy(plain, header, kPkwareHeader);
  Decrypt(plain, kPkwareHeader);
  return plain[kPkwareHeader - 1] == check;
}

bool EntryDecryptor::StartAes(const std::string& password, int strength, const uint8_t* salt,
                              const uint8_t* verifier) {
  Reset();
  const size_t salt_length = AesSaltLength(strength);
  if (salt_length == 0) return false;
  const size_t key_length = salt_length * 2;
  uint8_t derived[2 * 32 + kAesVerifier];
  const size_t derived_length = 2 * key_length + kAesVerifier;
  if (!HMACSHA1_DeriveKey(reinterpret_cast<const uint8_t*>(password.data()), password.size(), salt, salt_length,
                          kAesIterations, derived, derived_length))
    return false;
  bool ok = std::memcmp(derived + 2 * key_length, verifier, kAesVerifier) == 0;
  const EVP_CIPHER* cipher = key_length == 16 ? EVP_aes_128_ecb() : key_length == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
  if (ok) {
    cipher_ = EVP_CIPHER_CTX_new();
    ok = cipher_ != nullptr && EVP_EncryptInit_ex(cipher_, cipher, nullptr, derived, nullptr) == 1 &&
         EVP_CIPHER_CTX_set_padding(cipher_, 0) == 1;
  }
  if (ok) {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    mac_ = mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr;
    EVP_MAC_free(mac);
    char digest[] = "SHA1";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    ok = mac_ != nullptr && EVP_MAC_init(mac_, derived + key_length, key_length, params) == 1;
  }
  OPENSSL_cleanse(derived, sizeof derived);
  if (!ok) {
    Reset();
    return false;
  }
  kind_ = Kind::kAes;
  std::memset(counter_, 0, sizeof counter_);
  pad_used_ = sizeof pad_;
  return true;
}

void EntryDecryptor::Decrypt(uint8_t* data, size_t length) {
  if (kind_ == Kind::kPkware) {
    for (size_t i = 0; i < length; ++i) {
      data[i] ^= StreamByte();
      UpdateKeys(data[i]);
    }
    return;
  }
  if (kind_ != Kind::kAes) return;
  EVP_MAC_update(mac_, data, length);
  for (size_t i = 0; i < length; ++i) {
    if (pad_used_ == sizeof pad_) {
      // The counter is a little-endian number starting at 1.
      for (uint8_t& byte : counter_)
        if (++byte != 0) break;
      int out = 0;
      EVP_EncryptUpdate(cipher_, pad_, &out, counter_, sizeof counter_);
      pad_used_ = 0;
    }
    data[i] ^= pad_[pad_used_++];
  }
}

bool EntryDecryptor::Authenticate(const uint8_t* code) {
  if (kind_ != Kind::kAes) return true;
  uint8_t full[EVP_MAX_MD_SIZE];
  size_t length = 0;
  if (EVP_MAC_final(mac_, full, &length, sizeof full) != 1 || length < kAesCode) return false;
  return CRYPTO_memcmp(full, code, kAesCode) == 0;
}

}  // namespace core::zip
