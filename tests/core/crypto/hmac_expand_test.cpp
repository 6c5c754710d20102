/*
 * Checks how HMAC_ExpandKey reads a name and an argument and turns them into a hex MAC. The
 * algorithm comes either from the name after "hmac" or from the first field of the argument,
 * followed by the key and the message.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/core.h"
#include "core/crypto/hmac.h"
#include "core/runtime/debug.h"
#include "tests/support/core_environment.h"
#include "tests/support/key_provider.h"

namespace {

constexpr const char* kCommaMessageMac = "145d9f392e9826c6f598f3467670551adeb1b21695daf9dcf96cde1f260a6736";

// Only the separating commas count; later ones belong to the message. A recognised name with an
// unusable algorithm or too few fields still yields true with empty text, while an unrecognised
// name or an empty argument yields false.
TEST(HMACExpandKey, Grammar) {
  const test::ExpansionCase cases[] = {
      {"hmacSHA256", "k,msg,with,commas", true, kCommaMessageMac},
      {"hmac", "SHA256,k,msg,with,commas", true, kCommaMessageMac},
      {"HMAC", "sha256,k,msg,with,commas", true, kCommaMessageMac},
      {"hmacx", "SHA256,k,msg,with,commas", true, kCommaMessageMac},
      {"HmacMD5", ",msg", true, "b2ae05c8691899567c99aa3ee7fdd54c"},
      {"hmacSHA1", "k,", true, "3a84a218ee6665209bb70e84525dd837645a1965"},
      {"hmacMD5", "no comma", true, ""},
      {"hmac", "SHA256", true, ""},
      {"hmac", "SHA256,k", true, ""},
      {"hmacCRC", "k,msg", true, ""},
      {"hmacSHA-256", "k,msg", true, ""},
      {"hmac", "SHA256SHA256SHA256SHA256SHA256SHA256,k,msg", true, ""},
      {"hmacSHA256", "", false, ""},
      {"hmacSHA256", nullptr, false, ""},
      {"hma", "SHA256,k,msg", false, ""},
      {"sha256", "k,msg", false, ""},
  };
  test::ExpectExpansions(HMAC_ExpandKey, cases);
}

TEST(HMACExpandKey, UnknownAlgorithmIsLogged) {
  test::ScopedCore core(kDebugFlagConsole);
  testing::internal::CaptureStdout();
  test::Expand(HMAC_ExpandKey, "hmacSHA-256", "k,msg");
  test::Expand(HMAC_ExpandKey, "hmac", "0123456789012345678901234567890123456789,k,msg");
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("Unsupported hash algorithm SHA-256"), std::string::npos);
  // The 40-digit name is logged as its first 31 digits. The newline in the search text proves that
  // nothing follows them.
  EXPECT_NE(log.find("Unsupported hash algorithm 0123456789012345678901234567890\n"), std::string::npos)
      << "the name is cut to 31 characters";
}

}  // namespace
