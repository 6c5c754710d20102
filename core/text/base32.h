// Base32 in the RFC 4648 section 6 layout over a caller's alphabet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace core::Base32 {

// Eight characters of `alphabet` (32 characters) per started group of five
// bytes, most significant bits first, padded with "=" to a multiple of eight.
// Null `bytes` or `alphabet` is fatal.
std::string Encode(const uint8_t* bytes, size_t length, const char* alphabet);

}  // namespace core::Base32
