// Standard Base64 (RFC 4648 section 4), base64url (section 5, without
// padding) and the brace-macro keys that expose them.
//
// All functions are pure and may run on any thread. Decoding never fails
// loudly: bad input gives an empty result (or, in partial mode, the bytes of
// the complete groups before the bad one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace core::Base64 {

// The Base64 text of `bytes`, cut to `max_length` characters (at most
// 4294967295; a limit that leaves 1 when divided by 4 is rounded down to a
// multiple of 4). Pass SIZE_MAX for no limit.
std::string Encode(std::span<const uint8_t> bytes, size_t max_length);

// Decodes groups of four standard digits; padding inside the text does not
// end it. When a group is bad or one to three characters are left over, the
// result is empty unless `partial` is true: then it holds the bytes of the
// complete groups before that point.
std::vector<uint8_t> Decode(std::string_view text, bool partial);

// base64url without padding.
std::string UrlEncode(std::span<const uint8_t> bytes);
// base64url with or without padding (the standard "+" and "/" are accepted
// too); any bad character, or a length that leaves 1 when divided by 4, gives
// an empty result.
std::vector<uint8_t> UrlDecode(std::string text);

// Key provider of the brace-macro expansion: "toBase64"/"base64Encode",
// "fromBase64"/"base64Decode", "base64ToHex", "hexToBase64",
// "toBase64Url"/"base64UrlEncode" (hexadecimal input) and
// "fromBase64Url"/"base64UrlDecode", compared without regard to case. False
// (nothing written) for another key or a null argument.
bool ExpandKey(const char* key, const char* argument, std::ostream& out);

}  // namespace core::Base64
