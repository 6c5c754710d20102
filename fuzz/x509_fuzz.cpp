// Certificates from outside (DER, PEM or Base64 text, a SET OF Certificate):
// every stage, the host-name match, the dump, chain building and a walk.
// None of it may crash, hang or read outside the input.
#include <cstddef>
#include <cstdint>

#include "core/crypto/asn1.h"
#include "core/crypto/bigint.h"
#include "core/trust/cert-store-plain.h"
#include "core/trust/cert-store.h"
#include "core/trust/x509-chain.h"
#include "core/trust/x509.h"

namespace {

// Matches the variadic log callback and drops the message, so malformed certificates produce no
// log output.
bool Quiet(void*, const char*, ...) { return true; }

// Results are ignored on purpose: the getters also run after a failed build, so each must cope
// with a certificate that is empty or only partly filled.
void ReadEverything(X509* x509) {
  X509_SetLogCallback(x509, nullptr, Quiet);
  core::X500 name;
  BigInt serial;
  double not_before = 0, not_after = 0;
  const HashInterface* digest = nullptr;
  X509Constraints constraints;
  uint8_t thumbprint[32];
  X509_GetVersion(x509);
  X509_GetSubject(x509, &name);
  X509_GetIssuer(x509, &name);
  X509_GetSerialNumber(x509, &serial);
  X509_GetValidity(x509, &not_before, &not_after);
  X509_GetHashInterface(x509, &digest);
  X509_GetConstraints(x509, &constraints);
  X509_HasExtendedKeyUsage(x509, kX509CodeSigningOid);
  X509_GetCryptAsymmetricHandle(x509);
  X509_Thumbprint(x509, &kSHA256HashInterface, thumbprint, sizeof thumbprint);
  // The hosts cover different name forms: a plain name, one under a two-label suffix, an IPv4
  // address, a bracketed IPv6 address and a single label.
  for (const char* host : {"www.example.com", "a.b.co.uk", "192.0.2.7", "[2001:db8::1]", "x"})
    X509_CompareSubjectName(x509, host);
  // Shrinking comes after the getters, so the self-signed check and the dump run on the shrunk
  // object.
  X509_Shrink(x509);
  X509_IsSelfSigned(x509);
  X509_Dump(x509);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The cap of 262144 bytes also keeps the narrowing to int32_t below from overflowing.
  if (size > (1 << 18)) return 0;
  const int32_t length = int32_t(size);
  X509* x509 = X509_Create();
  if (size > 0) {
    X509_BuildFromBuffer(x509, data, length);
    ReadEverything(x509);
  }
  // The same object is loaded again without a reset, so this stage starts from whatever the
  // previous one left. Empty input skips the binary build but still arrives here with length 0.
  X509_SetBase64(x509, reinterpret_cast<const char*>(data), length);
  ReadEverything(x509);
  X509_BuildFromBase64(x509, reinterpret_cast<const char*>(data), length);
  ReadEverything(x509);
  X509_Delete(x509);

  ASN1* root = ASN1_Create();
  if (ASN1_Decode(root, data, length) && ASN1_GetElement(root, 0) != nullptr) {
    core::X509Chain* chain = X509Chain_Create();
    if (X509Chain_Build(chain, ASN1_GetElement(root, 0)) && chain->First() != nullptr) {
      CertStoreNull* store = CertStoreNull_Create();
      // The interface is fetched before the store handle is released and is used until its own
      // release after the loop.
      CertStoreInterface* record = CertStoreNull_GetInterfaceHandle(store);
      CertStoreNull_Release(&store);
      // Every certificate is verified in turn, not just the first.
      for (int i = 0; i < chain->Count(); i++) {
        X509_SetLogCallback(chain->At(i), nullptr, Quiet);
        chain->VerifyX509(chain->At(i), record, core::X509ChainPolicy{1893456000.0, kX509ServerAuthOid});
      }
      X509Chain_Dump(chain);
      CertStoreInterface_Release(&record);
    }
    // The chain goes before the tree it was built from, so the tree outlives it.
    X509Chain_Delete(&chain);
  }
  ASN1_Delete(root);
  return 0;
}
