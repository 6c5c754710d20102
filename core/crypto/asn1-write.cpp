// The two DER writers: one INTEGER from a big integer, and a SEQUENCE built
// one element at a time in the caller's buffer.
#include <cstring>

#include "core/core.h"
#include "core/crypto/asn1-internal.h"
#include "core/crypto/asn1.h"
#include "core/crypto/bigint.h"

namespace {

constexpr uint8_t kIdentifierInteger = 0x02;
constexpr uint8_t kIdentifierSequence = 0x30;
constexpr uint8_t kTypeSequence = 16;

// Length octets of a definite length: short form below 128, else the
// minimal long form. Writes them to `out` when given; answers their count.
int WriteLength(int64_t length, uint8_t* out) {
  if (length < 0x80) {
    if (out != nullptr) out[0] = uint8_t(length);
    return 1;
  }
  int count = 0;
  for (int64_t rest = length; rest > 0; rest >>= 8) count++;
  if (out != nullptr) {
    out[0] = uint8_t(0x80 | count);
    for (int i = 0; i < count; i++) out[1 + i] = uint8_t(length >> (8 * (count - 1 - i)));
  }
  return 1 + count;
}

}  // namespace

bool ASN1_EncodeBigInt(ASN1* node, const BigInt* x, uint8_t* buffer, int32_t capacity) {
  CHECK_POINTER(buffer);
  const int bytes = BigInt_ByteCount(x);
  // A sign octet for zero and for a magnitude whose top bit is set.
  const bool sign_octet = BigInt_BitCount(x) % 8 == 0;
  const int64_t content = int64_t(bytes) + sign_octet;
  const int64_t header = 1 + WriteLength(content, nullptr);
  if (header + content > capacity) return false;
  buffer[0] = kIdentifierInteger;
  WriteLength(content, buffer + 1);
  if (sign_octet) buffer[header] = 0;
  int written = 0;
  BigInt_ExportBinary(x, buffer + header + sign_octet, bytes, &written);
  if (node == nullptr) return true;
  ASN1_Reset(node);
  return ASN1_Decode(node, buffer, int32_t(header + content));
}

bool ASN1_EncodeSequenceAddNode(ASN1* node, uint8_t* buffer, int32_t capacity, const uint8_t* element,
                                int32_t element_length, int32_t* written) {
  CHECK_POINTER(written);
  CHECK_POINTER(buffer);
  CHECK_POINTER(element);
  const int32_t data_size = capacity;
  CHECK_ASSERT(data_size >= 2, "DataSize is too small");
  *written = 0;
  if (element_length < 2) return false;
  const core::impl::ASN1Header added = core::impl::ASN1ReadHeader(element, element_length, 0);
  if (!core::impl::ASN1TagAccepted(added.tag) || added.length < 0) return false;
  const int64_t added_total = added.header + added.length;
  if (added_total > element_length) return false;

  const core::impl::ASN1Header current = core::impl::ASN1ReadHeader(buffer, capacity, 0);
  const bool empty = current.first == 0 && current.length == 0;
  if (!empty && ((current.tag & 0x1f) != kTypeSequence || current.length < 0)) return false;
  const int64_t old_header = empty ? 2 : current.header;
  const int64_t old_content = empty ? 0 : current.length;
  if (old_header + old_content > capacity) return false;

  const int64_t content = old_content + added_total;
  const int64_t header = 1 + WriteLength(content, nullptr);
  if (header + content > capacity) return false;
  std::memmove(buffer + header, buffer + old_header, size_t(old_content));
  std::memmove(buffer + header + old_content, element, size_t(added_total));
  buffer[0] = kIdentifierSequence;
  WriteLength(content, buffer + 1);
  *written = int32_t(header + content);
  if (node == nullptr) return true;
  ASN1_Reset(node);
  return ASN1_Decode(node, buffer, *written);
}
