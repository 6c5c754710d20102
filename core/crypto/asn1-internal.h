// Identifier and length reading shared by the ASN.1 reader and writers
// (and the PE reader, which finds where a signature's DER ends).
#pragma once

#include <cstdint>

namespace core::impl {

struct ASN1Header {
  uint8_t tag;          // identifier octet, or the low 8 bits of a high tag number
  uint8_t first;        // the identifier octet as it is
  int64_t header;       // identifier plus length octets
  int64_t length;       // value length; -1 for a malformed length
  bool indefinite;      // length octet 0x80
};

// Reads the element header at `position` of a buffer of `total` bytes.
// Lengths of more than four octets, of 2^31 or more, and length octets past
// the buffer give length -1.
ASN1Header ASN1ReadHeader(const uint8_t* buffer, int64_t total, int64_t position);
// Whether the tag's low five bits are a type this reader accepts.
bool ASN1TagAccepted(uint8_t tag);

}  // namespace core::impl
