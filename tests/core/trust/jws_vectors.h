// Known JWS texts and keys: the examples of RFC 7515 appendix A (A.1 HS256,
// A.2 RS256, A.3 ES256, A.5 unsecured), a P-384 and a secp256k1 public key,
// and tokens signed with HMAC on the spot.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/hash.h"
#include "core/crypto/hmac.h"
#include "core/text/base64.h"

namespace test::jws {

inline std::span<const uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

inline const std::string kPayloadPart =
    "eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0cnVlfQ";
constexpr double kA1Exp = 1300819380;

inline const std::string kA1Token = "eyJ0eXAiOiJKV1QiLA0KICJhbGciOiJIUzI1NiJ9." + kPayloadPart +
                                    ".dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
inline const std::string kA1SecretUrl =
    "AyM1SysPpbyDfgZld3umj1qzKObwVMkoqQ-EstJQLr_T-1qS0gZH75aKtMN3Yj0iPS4hcgUuTwjAzZr1Z9CAow";
inline std::vector<uint8_t> kA1Secret() { return core::Base64::UrlDecode(kA1SecretUrl); }
inline const std::string kA1SecretBase64 = core::Base64::Encode(kA1Secret(), SIZE_MAX);

inline const std::string kA2Token =
    "eyJhbGciOiJSUzI1NiJ9." + kPayloadPart +
    ".cC4hiUPoj9Eetdgtv3hF80EGrhuB__dzERat0XF9g2VtQgr9PJbu3XOiZj5RZmh7AAuHIm4Bh-0Qc_lF5YKt_O8W2Fp5jujGbds9uJdbF9CUAr7t"
    "1dnZcAcQjbKBYNX4BAynRFdiuB--f_nZLgrnbyTyWzO75vRK5h6xBArLIARNPvkSjtQBMHlb1L07Qe7K0GarZRmB_eSN9383LcOLn6_dO--xi12jz"
    "DwusC-eOkHWEsqtFZESc6BfI7noOPqvhJ1phCnvWh6IeYI2w9QOYEUipUTI8np6LbgGY9Fs98rqVt5AXLIhWkWywlVmtVrBp0igcN_IoypGlUPQGe7"
    "7Rw";
// The A.2 key as its JWK members and as a SubjectPublicKeyInfo.
inline const std::string kA2N =
    "ofgWCuLjybRlzo0tZWJjNiuSfb4p4fAkd_wWJcyQoTbji9k0l8W26mPddxHmfHQp-Vaw-4qPCJrcS2mJPMEzP1Pt0Bm4d4QlL-yRT-SFd2lZS-pC"
    "gNMsD1W_YpRPEwOWvG6b32690r2jZ47soMZo9wGzjb_7OMg0LOL-bSf63kpaSHSXndS5z5rexMdbBYUsLA9e-KXBdQOS-UTo7WTBEMa2R2CapHg66"
    "5xsmtdVMTBQY4uDZlxvb3qCo5ZwKh9kG4LT6_I5IhlJH7aGhyxXFvUK-DWNmoudF8NAco9_h9iaGNj8q2ethFkMLs91kzk2PAcDTW9gb54h4FRWyu"
    "XpoQ";
inline const std::string kA2PublicKeyBase64 =
    "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAofgWCuLjybRlzo0tZWJjNiuSfb4p4fAkd/wWJcyQoTbji9k0l8W26mPddxHmfHQp+Vaw"
    "+4qPCJrcS2mJPMEzP1Pt0Bm4d4QlL+yRT+SFd2lZS+pCgNMsD1W/YpRPEwOWvG6b32690r2jZ47soMZo9wGzjb/7OMg0LOL+bSf63kpaSHSXndS5z"
    "5rexMdbBYUsLA9e+KXBdQOS+UTo7WTBEMa2R2CapHg665xsmtdVMTBQY4uDZlxvb3qCo5ZwKh9kG4LT6/I5IhlJH7aGhyxXFvUK+DWNmoudF8NAco"
    "9/h9iaGNj8q2ethFkMLs91kzk2PAcDTW9gb54h4FRWyuXpoQIDAQAB";

inline const std::string kA3Token =
    "eyJhbGciOiJFUzI1NiJ9." + kPayloadPart +
    ".DtEhU3ljbEg8L38VWAfUAqOyKAM6-Xx-F4GawxaepmXFCgfTjDxw5djxLa8ISlSApmWQxfKTUJqPP3-Kg6NU1Q";
inline const std::string kA3X = "f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEU";
inline const std::string kA3Y = "x_FEzRu9m36HLN_tue659LNpXW6pCyStikYjKIWI5a0";
inline const std::string kA3PublicKeyBase64 =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEf83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEXH8UTNG72bfocs3+257rn0s2ldbqkLJK2KR"
    "iMohYjlrQ==";

// {"k":"v"} signed with the A.3 private key by PyJWT, header "kid" "a3".
inline const std::string kA3KidToken =
    "eyJhbGciOiJFUzI1NiIsImtpZCI6ImEzIiwidHlwIjoiSldUIn0.eyJrIjoidiJ9.EmJA78w4h3NQE4DFl1vwNeGYSQwAWbnvY7jKqLpCnE_N7jps"
    "ng0XwXsmcDtIh3c9m5M3RZKlkTbKtkrPKgrb5w";
// A key set whose one member is the A.3 key under "kid" "a3".
inline const std::string kA3KeySet = R"({"keys": [{"kid": "a3", "use": "sig", "alg": "ES256", "kty": "EC", "crv": "P-256", "x": ")" +
                                     kA3X + R"(", "y": ")" + kA3Y + R"("}]})";

inline const std::string kA5Token = "eyJhbGciOiJub25lIn0." + kPayloadPart + ".";

inline const std::string kP384PublicKeyBase64 =
    "MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAEi6ZbxiJ9p/44fh4srO6Geekz/0IE18GCaksHbC/Ao1buG9pDkDNBAmRu/NNpiO2Ft6WnD/RJAZzveyaNW"
    "qK9dQt0+YrmXNqhmiygs3HwDIVzAYw49zFugSWtFo9a+k1L";
inline const std::string kSecp256k1PublicKeyBase64 =
    "MFYwEAYHKoZIzj0CAQYFK4EEAAoDQgAE3yGOEPsfAoBATbRBgGlwkLOcDDD67c2JzmpvLNBXYEC8Cd9eOa4fgjsdmLbh1gwKkTr/5fTlMRpOYYxhB"
    "rxlkA==";

// A compact HS256/384/512 JWS of the header and payload texts (the digest
// follows the header's "alg" suffix; HS256 otherwise).
inline std::string MakeHS(const std::string& header, const std::string& payload, const std::vector<uint8_t>& key) {
  const std::string input =
      core::Base64::UrlEncode(AsBytes(header)) + "." + core::Base64::UrlEncode(AsBytes(payload));
  const HashInterface* digest = &kSHA256HashInterface;
  if (header.find("384\"") != std::string::npos) digest = &kSHA384HashInterface;
  if (header.find("512\"") != std::string::npos) digest = &kSHA512HashInterface;
  uint8_t mac[HASH_MAXSIZE];
  HMAC_QuickDigest(digest, reinterpret_cast<const uint8_t*>(input.data()), input.size(), key.data(), key.size(), mac,
                   sizeof mac);
  return input + "." + core::Base64::UrlEncode(std::span<const uint8_t>(mac, digest->kDigestSize));
}

}  // namespace test::jws
