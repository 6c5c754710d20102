// Runs a real peer program (openssl, python3) on test data and reads its
// answer, for tests that check our formats and algorithms against it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace test {

// Writes `bytes` to the file `name` in `dir`; the file's path.
std::string WriteBytes(const TempDir& dir, const std::string& name, const std::vector<uint8_t>& bytes);

// Whether `program` can be found on PATH.
bool HaveProgram(const char* program);

// Standard output of `/bin/sh -c command`, or nothing when it exits with a
// status other than 0. Standard error is left to the test's output.
std::optional<std::string> RunCommand(const std::string& command);

// Lowercase hexadecimal of the bytes, and the bytes of hexadecimal text.
std::string ToHex(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> FromHex(const std::string& hex);

// Deterministic pseudo-random bytes for differential tests.
std::vector<uint8_t> RandomBytes(size_t length, uint32_t seed);

// Runs one python3 expression over several byte buffers, written to files in
// the test's own temporary directory. The expression sees a buffer as `d`
// (with base64 imported) and gives a one-line text.
class PythonPeerTest : public ::testing::Test {
 protected:
  // One answer per input, in order.
  std::vector<std::string> Python(const std::string& expression, const std::vector<std::vector<uint8_t>>& inputs);

 private:
  TempDir directory_;
};

}  // namespace test
