/*
 * Checks the key expansion that turns a hash name and a text into a hex digest, including the
 * forms it refuses. The shared helpers run Hash_ExpandKey, so the tests state only inputs and
 * results.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/core.h"
#include "core/crypto/hash.h"
#include "core/runtime/debug.h"
#include "tests/support/core_environment.h"
#include "tests/support/key_provider.h"

namespace {

TEST(HashExpandKey, Grammar) {
  // With a hash name as key, the whole argument is hashed, commas included. With "hash", the text
  // before the first comma names the algorithm, so "md5,a,b" hashes "a,b". Case is ignored, but
  // "SHA-1" is unknown.
  const test::ExpansionCase cases[] = {
      {"SHA1", "abc", true, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"sha1", "abc", true, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"crc", "123456789", true, "cbf43926"},
      {"SHA256", "", true, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"MD5", nullptr, true, "d41d8cd98f00b204e9800998ecf8427e"},
      {"MD5", "a,b", true, "b345e1dc09f20fdefdea469f09167892"},
      {"hash", "md5,abc", true, "900150983cd24fb0d6963f7d28e17f72"},
      {"HASH", "SHA1,abc", true, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"hash", "md5,a,b", true, "b345e1dc09f20fdefdea469f09167892"},
      {"hash", "crc,", true, "00000000"},
      {"hash", "SHA1", false, ""},
      {"hash", "SHA-1,abc", false, ""},
      {"hash", ",abc", false, ""},
      {"hash", "", false, ""},
      {"SHA-256", "abc", false, ""},
      {"digest", "abc", false, ""},
  };
  test::ExpectExpansions(Hash_ExpandKey, cases);
}

TEST(HashExpandKey, UnknownNamesAreNotLogged) {
  test::ScopedCore core(kDebugFlagConsole);
  // Capture starts after the core is set up, so just the two expansions are measured.
  testing::internal::CaptureStdout();
  test::Expand(Hash_ExpandKey, "hash", "SHA-1,abc");
  test::Expand(Hash_ExpandKey, "SHA-1", "abc");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Unlike a null argument, which hashes as empty text.
TEST(HashExpandKeyDeathTest, NullKeyStops) {
  EXPECT_DEATH(test::Expand(Hash_ExpandKey, nullptr, "abc"), "Pointer is NULL");
}

}  // namespace
