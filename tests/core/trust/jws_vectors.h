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

// RFC 7520 section 4: its payload (prose, not JSON) signed with the keys of
// section 3, each key given as a key-set member with "alg" added.
inline const std::string k7520Payload =
    "SXTigJlzIGEgZGFuZ2Vyb3VzIGJ1c2luZXNzLCBGcm9kbywgZ29pbmcgb3V0IHlvdXIgZG9vci4gWW91IHN0ZXAgb250byB0aGUgcm9hZCwgYW5k"
    "IGlmIHlvdSBkb24ndCBrZWVwIHlvdXIgZmVldCwgdGhlcmXigJlzIG5vIGtub3dpbmcgd2hlcmUgeW91IG1pZ2h0IGJlIHN3ZXB0IG9mZiB0by4";
// 4.1 RS256 with the RSA key of 3.4.
inline const std::string k7520RS256Token =
    "eyJhbGciOiJSUzI1NiIsImtpZCI6ImJpbGJvLmJhZ2dpbnNAaG9iYml0b24uZXhhbXBsZSJ9." + k7520Payload +
    ".MRjdkly7_-oTPTS3AXP41iQIGKa80A0ZmTuV5MEaHoxnW2e5CZ5NlKtainoFmKZopdHM1O2U4mwzJdQx996ivp83xuglII7PNDi84wnB-BDkoB"
    "wA78185hX-Es4JIwmDLJK3lfWRa-XtL0RnltuYv746iYTh_qHRD68BNt1uSNCrUCTJDt5aAE6x8wW1Kt9eRo4QPocSadnHXFxnt8Is9UzpERV0"
    "ePPQdLuW3IS_de3xyIrDaLGdjluPxUAhb6L2aXic1U12podGU0KLUQSE_oI-ZnmKJ3F4uOZDnd6QZWJushZ41Axf_fcIe8u9ipH84ogoree7vjbU"
    "5y18kDquDg";
inline const std::string k7520RSAMember =
    R"({"kty": "RSA", "kid": "bilbo.baggins@hobbiton.example", "use": "sig", "alg": "RS256", "e": "AQAB", "n": ")"
    "n4EPtAOCc9AlkeQHPzHStgAbgs7bTZLwUBZdR8_KuKPEHLd4rHVTeT-O-XV2jRojdNhxJWTDvNd7nqQ0VEiZQHz_AJmSCpMaJMRBSFKrKb2wqVw"
    "GU_NsYOYL-QtiWN2lbzcEe6XC0dApr5ydQLrHqkHHig3RBordaZ6Aj-oBHqFEHYpPe7Tpe-OfVfHd1E6cS6M1FZcD1NNLYD5lFHpPI9bTwJlsd"
    "e3uhGqC0ZCuEHg8lhzwOHrtIQbS0FVbb9k3-tVTU4fg_3L_vniUFAKwuCLqKnS2BYwdq_mzSnbLY7h_qixoR7jig3__kRhuaxwUkRz5iaiQkqgc"
    R"(5gHdrNP5zw"})";
// 4.3 ES512 with the P-521 key of 3.2.
inline const std::string k7520ES512Token =
    "eyJhbGciOiJFUzUxMiIsImtpZCI6ImJpbGJvLmJhZ2dpbnNAaG9iYml0b24uZXhhbXBsZSJ9." + k7520Payload +
    ".AE_R_YZCChjn4791jSQCrdPZCNYqHXCTZH0-JZGYNlaAjP2kqaluUIIUnC9qvbu9Plon7KRTzoNEuT4Va2cmL1eJAQy3mtPBu_u_sDDyYjnAMD"
    "xXPn7XrT0lw-kvAD890jl8e2puQens_IEKBpHABlsbEPX6sFY8OcGDqoRuBomu9xQ2";
inline const std::string k7520ECMember =
    R"({"kty": "EC", "kid": "bilbo.baggins@hobbiton.example", "use": "sig", "alg": "ES512", "crv": "P-521",)"
    R"( "x": "AHKZLLOsCOzz5cY97ewNUajB957y-C-U88c3v13nmGZx6sYl_oJXu9A5RkTKqjqvjyekWF-7ytDyRXYgCF5cj0Kt",)"
    R"( "y": "AdymlHvOiLxXkEhayXQnNCvDX4h9htZaCJN34kfmC6pV5OhQHiraVySsUdaQkAgDPrwQrJmbnX9cwlGfP-HqHZR1"})";
// 4.4 HS256 with the symmetric key of 3.5 under its "kid".
inline const std::string k7520HS256Token =
    "eyJhbGciOiJIUzI1NiIsImtpZCI6IjAxOGMwYWU1LTRkOWItNDcxYi1iZmQ2LWVlZjMxNGJjNzAzNyJ9." + k7520Payload +
    ".s0h6KThzkfBBBkLspW1h84VsJZFTsPPqMDA7g1Md7p0";
inline const std::string k7520OctMember =
    R"({"kty": "oct", "kid": "018c0ae5-4d9b-471b-bfd6-eef314bc7037", "use": "sig", "alg": "HS256",)"
    R"( "k": "hJtXIZ2uSN5kbQfbtTNWbpdmhkV8FJG-Onbc6mxCcYg"})";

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
