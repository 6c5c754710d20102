/*
 * Runs RC4 through the generic symmetric-cipher object and checks that calls reach the function
 * table bound by CryptSymmetric_Reset. The order is create, reset with a table, set a key, then
 * encrypt or decrypt; encrypting before a table is bound stops the process. The death tests pin
 * the null checks and the class check on the object pointer.
 */
#include "core/crypto/crypt-symmetric.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/runtime/core-class.h"
#include "core/crypto/rc4.h"
#include "tests/support/peer_command.h"

namespace {

void Release(CryptSymmetric** crypt) { Class_Release(reinterpret_cast<void**>(crypt)); }

TEST(CryptSymmetric, ForwardsToTheBoundRC4) {
  const std::vector<uint8_t> key = test::FromHex("0102030405");
  CryptSymmetric* crypt = CryptSymmetric_Create();
  EXPECT_TRUE(CryptSymmetric_Reset(crypt, &kRC4Interface));
  EXPECT_TRUE(CryptSymmetric_SetEncryptKey(crypt, key.data(), 5, nullptr, 0));
  EXPECT_TRUE(CryptSymmetric_SetDecryptKey(crypt, key.data(), 5, nullptr, 0));
  // Zero bytes XORed with the keystream give the keystream itself, so the expected hex is the
  // first 16 RC4 keystream bytes for this key.
  std::vector<uint8_t> buffer(16);
  EXPECT_TRUE(CryptSymmetric_Encrypt(crypt, nullptr, 0, buffer.data(), 16));
  EXPECT_EQ(test::ToHex(buffer), "b2396305f03dc027ccc3524a0a1118a8");
  // A zero key length is refused with false; it does not stop the process.
  EXPECT_FALSE(CryptSymmetric_SetEncryptKey(crypt, key.data(), 0, nullptr, 0));
  Release(&crypt);
  EXPECT_EQ(crypt, nullptr);
}

TEST(CryptSymmetric, ResetStartsAFreshState) {
  const std::vector<uint8_t> key = {'k'};
  CryptSymmetric* crypt = CryptSymmetric_Create();
  CryptSymmetric_Reset(crypt, &kRC4Interface);
  CryptSymmetric_SetEncryptKey(crypt, key.data(), 1, nullptr, 0);
  std::vector<uint8_t> first(8), second(8);
  CryptSymmetric_Encrypt(crypt, nullptr, 0, first.data(), 8);
  CryptSymmetric_Reset(crypt, &kRC4Interface);
  CryptSymmetric_SetEncryptKey(crypt, key.data(), 1, nullptr, 0);
  // RC4 decrypts with the same XOR as it encrypts, so zero input yields the keystream here too.
  // Equality means it began again at byte 0.
  CryptSymmetric_Decrypt(crypt, nullptr, 0, second.data(), 8);
  EXPECT_EQ(first, second);
  Release(&crypt);
}

TEST(CryptSymmetric, OptionalFinalSlotsMayBeEmpty) {
  CryptSymmetricInterface table = kRC4Interface;
  table.EncryptFinal = nullptr;
  table.DecryptFinal = nullptr;
  CryptSymmetric* crypt = CryptSymmetric_Create();
  EXPECT_TRUE(CryptSymmetric_Reset(crypt, &table));
  Release(&crypt);
}

// Meant to run inside EXPECT_DEATH: the child process ends in the Reset, so nothing is released.
void ResetWithout(void (*clear)(CryptSymmetricInterface&)) {
  CryptSymmetricInterface table = kRC4Interface;
  clear(table);
  CryptSymmetric* crypt = CryptSymmetric_Create();
  CryptSymmetric_Reset(crypt, &table);
}

TEST(CryptSymmetricDeathTest, ProgrammingErrorsStop) {
  EXPECT_DEATH(ResetWithout([](CryptSymmetricInterface& t) { t.Decrypt = nullptr; }), "Pointer is NULL");
  EXPECT_DEATH(ResetWithout([](CryptSymmetricInterface& t) { t.name = nullptr; }), "Pointer is NULL");
  EXPECT_DEATH(CryptSymmetric_Reset(CryptSymmetric_Create(), nullptr), "Pointer is NULL");
  EXPECT_DEATH(CryptSymmetric_Encrypt(CryptSymmetric_Create(), nullptr, 0, nullptr, 0), "Pointer is NULL")
      << "no table bound";
  uint32_t other[16] = {};
  // The class word is read at index 9, byte offset 36.
  other[9] = 0x1234;
  EXPECT_DEATH(CryptSymmetric_Reset(reinterpret_cast<CryptSymmetric*>(other), &kRC4Interface),
               "Class mismatch pointer \\(0x.*: expected 0x9afb13ce but was 0x00001234\\)");
}

}  // namespace
