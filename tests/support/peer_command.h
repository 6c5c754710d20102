// Runs a real peer program (openssl, python3) on test data and reads its
// answer, for tests that check our formats and algorithms against it.
#pragma once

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

}  // namespace test
