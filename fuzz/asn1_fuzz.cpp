// DER and BER from outside (certificates, keys, signatures): decode, read
// every node with every accessor, bind the first element as a public key,
// check the input as an ECDSA signature and append it to a SEQUENCE. None of
// it may crash, hang or read outside the input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/crypto/asn1.h"
#include "core/crypto/bigint.h"
#include "core/crypto/crypt-asymmetric.h"
#include "core/crypto/ec.h"
#include "core/crypto/ecdsa.h"

namespace {

void Visit(ASN1* node, int depth) {
  int32_t count = 0;
  ASN1_GetElementCount(node, &count);
  for (int32_t i = 0; i < count; i++) {
    ASN1* child = ASN1_GetElement(node, i);
    BigInt x;
    int32_t value = 0;
    double seconds = 0;
    ASN1_ParseBigInt(child, &x);
    ASN1_ParseInt32(child, &value);
    ASN1_ParseUTCTime(child, &seconds);
    ASN1_ParseOid(child);
    ASN1_ParseString(child);
    ASN1_GetNodeSize(child);
    Visit(child, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  const int32_t length = int32_t(size);
  ASN1* root = ASN1_Create();
  if (ASN1_Decode(root, data, length)) {
    Visit(root, 0);
    ASN1* found = nullptr;
    ASN1_Find(root, "1.2.840.10045.2.1", -1, &found);
    CryptAsymmetric* crypt = CryptAsymmetric_Create();
    CryptAsymmetric_SetPublicKeyFromASN1(crypt, ASN1_GetElement(root, 0));
    CryptAsymmetric_Release(&crypt);
  }
  ASN1_Delete(root);

  void* ecdsa = ECDSA_Create();
  ECDSA_InitParams(ecdsa, "1.2.840.10045.3.1.7");
  EC* curve = EC_Create();
  EC_InitParams(curve, "1.2.840.10045.3.1.7");
  const ECPoint* G = EC_GetG(curve);
  ECDSA_SetPublicKeyPair(ecdsa, &G->x, &G->y);
  const uint8_t digest[32] = {1};
  ECDSA_Verify(ecdsa, digest, 32, data, length, 2);
  ECDSA_SetPublicKey(ecdsa, data, length);
  EC_Delete(&curve);
  ECDSA_Delete(&ecdsa);

  std::vector<uint8_t> sequence(size + 16, 0);
  int32_t written = 0;
  if (size > 0) ASN1_EncodeSequenceAddNode(nullptr, sequence.data(), int32_t(sequence.size()), data, length, &written);
  return 0;
}
