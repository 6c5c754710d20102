// Small helpers of the public-key tests: files written and read as bytes,
// digests and signatures made by the openssl command.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/peer_command.h"
#include "tests/support/temp_dir.h"

namespace test {

inline std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

inline std::vector<uint8_t> ReadBytes(const std::string& path) { return Bytes(ReadFile(path)); }

// A committed fixture of tests/core/crypto/data.
inline std::string FixturePath(const std::string& name) { return std::string(CRYPTO_FIXTURES_DIR) + name; }

// `openssl dgst -<md> -binary` of a file.
inline std::vector<uint8_t> OpenSSLDigest(const std::string& md, const std::string& file) {
  return Bytes(RunCommand("openssl dgst -" + md + " -binary " + file).value_or(""));
}

// A signature by `openssl dgst -<md> -sign` with a DER private key.
inline std::vector<uint8_t> OpenSSLSign(const TempDir& dir, const std::string& md, const std::string& key,
                                        const std::string& file) {
  const std::string out = dir / "openssl.sig";
  if (!RunCommand("openssl dgst -" + md + " -sign " + key + " -out " + out + " " + file)) return {};
  return ReadBytes(out);
}

// Whether `openssl dgst -<md> -verify` accepts the signature with a DER
// public key.
inline bool OpenSSLVerifies(const TempDir& dir, const std::string& md, const std::string& public_key,
                            const std::string& file, const std::vector<uint8_t>& signature) {
  const std::string sig = WriteBytes(dir, "ours.sig", signature);
  const auto out = RunCommand("openssl dgst -" + md + " -verify " + public_key + " -signature " + sig +
                              " " + file + " 2>&1");
  return out && out->find("Verified OK") != std::string::npos;
}

}  // namespace test
