/*
 * Turns DER or BER bytes into a tree of nodes and reads typed values back out of it. DecodeRange
 * walks one byte range: it takes a header from ASN1ReadHeader, checks its tag with
 * ASN1TagAccepted, appends a node and recurses into the content. Nodes point into the caller's
 * buffer, while a parent owns the array that holds its children by value. The accessors and
 * parsers then work on one node at a time, and ASN1_Find walks the finished tree, comparing
 * identifiers through ASN1_ParseOid.
 */
#include "core/crypto/asn1.h"

#include <cstring>
#include <new>
#include <string>

#include "core/core.h"
#include "core/crypto/asn1-internal.h"
#include "core/crypto/bigint.h"
#include "core/runtime/time.h"
#include "core/text/strw.h"

namespace {
constexpr uint32_t kASN1Tag = 0xe7d274d9;
}  // namespace

// A root from ASN1_Create has null node and value pointers and type 0, which is how the size
// accessor tells it from a decoded element.
struct ASN1 {
  uint32_t tag;
  const uint8_t* node;   // identifier octet in the caller's buffer
  uint8_t type_tag;
  int32_t length;        // value length
  const uint8_t* value;  // first value byte
  ASN1* children;        // held by value
  int32_t count;
  int32_t capacity;
};

namespace {

constexpr uint8_t kTypeInteger = 2;
constexpr uint8_t kTypeBitString = 3;
constexpr uint8_t kTypeOctetString = 4;
constexpr uint8_t kTypeOid = 6;
constexpr uint8_t kTypeUTCTime = 23;
constexpr uint8_t kConstructed = 0x20;

ASN1* Check(ASN1* node) {
  CHECK_RECORD(node, kASN1Tag);
  return node;
}

// Frees the subtree below the node but leaves the node's own tag, pointers and length as they are.
// The recursion is bounded because decoding stops at kASN1MaxDepth.
void Clear(ASN1* node) {
  for (int32_t i = 0; i < node->count; i++) Clear(&node->children[i]);
  MEMORY_FREE(node->children);
  node->children = nullptr;
  node->count = node->capacity = 0;
}

ASN1* Append(ASN1* parent, const uint8_t* start, uint8_t tag, int32_t length, const uint8_t* value) {
  if (parent->count == parent->capacity) {
    // Capacity runs 4, 8, 16 and so on. Growth moves the children to a new array, so pointers to
    // them taken earlier are no longer valid.
    const int32_t capacity = parent->capacity == 0 ? 4 : parent->capacity * 2;
    ASN1* children = static_cast<ASN1*>(MEMORY_ALLOC(sizeof(ASN1) * size_t(capacity), kMemoryZeroFill));
    // The byte copy hands the grandchildren arrays over to the new entries. The old array is
    // therefore freed without Clear, which would destroy arrays still in use.
    if (parent->count > 0) std::memcpy(children, parent->children, sizeof(ASN1) * size_t(parent->count));
    MEMORY_FREE(parent->children);
    parent->children = children;
    parent->capacity = capacity;
  }
  ASN1* child = &parent->children[parent->count++];
  *child = ASN1{kASN1Tag, start, tag, length, value, nullptr, 0, 0};
  return child;
}

// Decodes the elements of buffer[start, start + range) into node's children.
// `depth` counts the levels above this range.
bool DecodeRange(ASN1* node, const uint8_t* buffer, int64_t total, int64_t start, int64_t range, bool eoc_allowed,
                 int64_t* consumed, int depth) {
  const int64_t end = start + range;
  int64_t position = start;
  bool indefinite_seen = false;
  bool first = true;
  // The first pass runs even for an empty range, so a zero-length buffer fails at the position
  // test instead of decoding to nothing. Later passes need two octets, the least an identifier and
  // a length can take.
  while (first || end - position >= 2) {
    first = false;
    if (position < 0 || position >= total) return false;
    const core::impl::ASN1Header header = core::impl::ASN1ReadHeader(buffer, total, position);
    if (!core::impl::ASN1TagAccepted(header.tag)) return false;
    // An end-of-contents marker closes the range early. Its own octets count as consumed, so the
    // caller resumes right after it.
    if (eoc_allowed && header.first == 0 && header.length >= 0 && position + header.header <= end) {
      *consumed = position + header.header - start;
      return true;
    }
    // A length of -1 marks a header that could not be read. The sum is made in 64 bits, so a
    // length near 2^31 cannot wrap past the end test.
    if (header.length < 0 || position + header.header + header.length > end) return false;
    const uint8_t* value = buffer + position + header.header;
    const int32_t index = node->count;
    Append(node, buffer + position, header.tag, int32_t(header.length), value);
    int64_t element_length = header.length;
    if (header.first & kConstructed) {
      int64_t content = header.length;
      // After an indefinite-length sibling, later constructed elements of the same range may also
      // end at an end-of-contents marker.
      bool content_eoc = indefinite_seen;
      if (header.indefinite) {
        // The real size is not known yet, so the nested decode gets the whole rest of the range
        // and reports through element_length where it stopped.
        content = end - (position + header.header);
        content_eoc = true;
        indefinite_seen = true;
      }
      element_length = 0;
      if (content > 0) {
        if (depth + 1 >= kASN1MaxDepth) {
          // Drops this level's earlier elements too. Each enclosing level does the same as the
          // false answer travels up, so a failure inside nested content leaves the root empty.
          Clear(node);
          return false;
        }
        if (!DecodeRange(&node->children[index], buffer, total, position + header.header, content, content_eoc,
                         &element_length, depth + 1)) {
          Clear(node);
          return false;
        }
      }
      // Replaces the declared length, which is 0 for the indefinite form, with the bytes the
      // nested decode consumed.
      node->children[index].length = int32_t(element_length);
    } else if ((header.tag & 0x1f) == kTypeBitString || (header.tag & 0x1f) == kTypeOctetString) {
      if (header.length > 0 && depth + 1 < kASN1MaxDepth) {
        int64_t ignored = 0;
        // The answer is ignored because a string need not contain DER. Elements decoded before a
        // failure stay as children, and the string keeps its own length, so the position after it
        // does not depend on this attempt.
        DecodeRange(&node->children[index], buffer, total, position + header.header, header.length, false,
                    &ignored, depth + 1);
      }
    }
    position += header.header + element_length;
  }
  *consumed = position - start;
  return true;
}

// Base-128 sub-identifier at value[*at]; false when it is truncated, starts
// with 0x80 (not minimal) or exceeds 64 bits.
bool ReadSubidentifier(const uint8_t* value, int32_t length, int32_t* at, uint64_t* out) {
  if (*at >= length || value[*at] == 0x80) return false;
  uint64_t number = 0;
  while (*at < length) {
    const uint8_t b = value[(*at)++];
    // Seven more bits fit only while the top seven are clear. As an example, 86 F7 0D gives 6,
    // then 6 * 128 + 119 = 887, then 887 * 128 + 13 = 113549.
    if (number >> 57) return false;
    number = (number << 7) | (b & 0x7f);
    if (!(b & 0x80)) {
      *out = number;
      return true;
    }
  }
  return false;
}

// Does not check its input; ASN1_ParseTime runs AllDigits over the same bytes first.
int Digits(const uint8_t* text, int n) {
  int value = 0;
  for (int i = 0; i < n; i++) value = value * 10 + (text[i] - '0');
  return value;
}

}  // namespace

core::impl::ASN1Header core::impl::ASN1ReadHeader(const uint8_t* buffer, int64_t total, int64_t position) {
  // Requires position < total. The length starts at -1 and stays so on every path that finds no
  // usable length, which DecodeRange takes as a failure.
  ASN1Header header{buffer[position], buffer[position], 1, -1, false};
  int64_t at = position + 1;
  // High-tag-number form: the number follows in base 128 and its low eight bits replace the tag.
  // The first octet is kept apart, so the constructed bit can still be tested.
  if ((header.first & 0x1f) == 0x1f) {
    uint32_t number = 0;
    while (at < total) {
      const uint8_t b = buffer[at++];
      number = (number << 7) | (b & 0x7f);
      if (!(b & 0x80)) break;
    }
    header.tag = uint8_t(number);
  }
  if (at >= total) {
    header.header = at - position + 1;
    return header;
  }
  const uint8_t octet = buffer[at++];
  if (octet < 0x80) {
    header.length = octet;
  } else if (octet == 0x80) {
    header.length = 0;
    header.indefinite = true;
  } else if (octet != 0xff) {
    // Long form: the low seven bits count the length octets, so 82 01 00 means 256. More than four
    // octets, or octets running past the buffer, leave the length at -1.
    const int count = octet & 0x7f;
    if (count <= 4 && at + count <= total) {
      uint64_t length = 0;
      for (int i = 0; i < count; i++) length = (length << 8) | buffer[at + i];
      // Staying below 2^31 lets DecodeRange store the length in a node's int32_t.
      if (length < 0x80000000u) header.length = int64_t(length);
    }
    at += count;
  }
  header.header = at - position;
  return header;
}

bool core::impl::ASN1TagAccepted(uint8_t tag) {
  // Looks at the low five bits whatever the class, so the context tag A0 passes as type 0. Types
  // 13 to 15, 29 and 31 are refused.
  const int type = tag & 0x1f;
  return type <= 12 || (type >= 16 && type <= 28) || type == 30;
}

ASN1* ASN1_Create() {
  ASN1* node = static_cast<ASN1*>(MEMORY_ALLOC(sizeof(ASN1), kMemoryZeroFill));
  node->tag = kASN1Tag;
  return node;
}

void ASN1_Delete(ASN1* node) {
  Clear(Check(node));
  // Clearing the tag before the free keeps the record from passing as a live node.
  node->tag = 0;
  MEMORY_FREE(node);
}

bool ASN1_Decode(ASN1* node, const uint8_t* bytes, int32_t length) {
  if (node == nullptr || bytes == nullptr) return false;
  Check(node);
  int64_t consumed = 0;
  // New elements go after those already present; a caller that wants a fresh tree resets the node
  // first.
  return DecodeRange(node, bytes, length, 0, length, false, &consumed, 0);
}

bool ASN1_Reset(ASN1* node) {
  if (node == nullptr) return false;
  Clear(Check(node));
  return true;
}

ASN1* ASN1_GetElement(ASN1* node, int32_t index) {
  if (node == nullptr) return nullptr;
  Check(node);
  if (index < 0 || index >= node->count) return nullptr;
  return &node->children[index];
}

bool ASN1_GetElementCount(ASN1* node, int32_t* count) {
  CHECK_POINTER(count);
  *count = 0;
  if (node == nullptr) return false;
  *count = Check(node)->count;
  return true;
}

uint8_t ASN1_GetTag(ASN1* node) { return Check(node)->type_tag; }

// Class and constructed bits are dropped, so a context tag 82 also answers 2, the INTEGER type.
// Callers that need the class must look at ASN1_GetTag.
uint8_t ASN1_GetType(ASN1* node) { return node == nullptr ? 0 : ASN1_GetTag(node) & 0x1f; }

const uint8_t* ASN1_GetNodePtr(ASN1* node) { return node == nullptr ? nullptr : Check(node)->node; }

int32_t ASN1_GetNodeSize(ASN1* node) {
  if (node == nullptr || Check(node)->node == nullptr) return 0;
  // The distance from node to value is the header size, to which the value length is added.
  return int32_t(node->value - node->node) + node->length;
}

const uint8_t* ASN1_GetValuePtr(ASN1* node) { return node == nullptr ? nullptr : Check(node)->value; }

int32_t ASN1_GetValueSize(ASN1* node) { return node == nullptr ? 0 : Check(node)->length; }

bool ASN1_ParseBigInt(ASN1* node, BigInt* x) {
  if (node == nullptr || ASN1_GetType(node) != kTypeInteger) return false;
  static const uint8_t kNone = 0;
  // An empty value imports zero bytes and gives zero; the static byte only supplies a non-null
  // pointer.
  return BigInt_ImportBinary(x, node->length > 0 ? node->value : &kNone, node->length);
}

bool ASN1_ParseInt32(ASN1* node, int32_t* value) {
  CHECK_POINTER(value);
  *value = 0;
  if (node == nullptr || ASN1_GetType(node) != kTypeInteger || node->length > 4) return false;
  uint32_t number = 0;
  // The single byte FF gives 255, while four bytes starting with 80 or above come out negative
  // through the final cast.
  for (int32_t i = 0; i < node->length; i++) number = (number << 8) | node->value[i];
  *value = int32_t(number);
  return true;
}

std::string ASN1_ParseOid(ASN1* node) {
  if (node == nullptr || ASN1_GetType(node) != kTypeOid || node->length == 0) return {};
  int32_t at = 0;
  uint64_t first = 0;
  if (!ReadSubidentifier(node->value, node->length, &at, &first)) return {};
  std::string text;
  // The first sub-identifier packs two arcs as 40 * first + second. 2A is 42 and gives "1.2"; 55
  // is 85 and gives "2.5". Values from 80 up all belong to arc 2, whose second arc may exceed 39.
  if (first < 40) {
    text = "0." + std::to_string(first);
  } else if (first < 80) {
    text = "1." + std::to_string(first - 40);
  } else {
    text = "2." + std::to_string(first - 80);
  }
  while (at < node->length) {
    uint64_t arc = 0;
    // A bad later arc discards the text built so far, so callers do not see a shortened
    // identifier.
    if (!ReadSubidentifier(node->value, node->length, &at, &arc)) return {};
    text += '.';
    text += std::to_string(arc);
  }
  return text;
}

std::string ASN1_ParseString(ASN1* node) {
  if (node == nullptr) return {};
  const uint8_t type = ASN1_GetType(node);
  const char* bytes = reinterpret_cast<const char*>(node->value);
  switch (type) {
    case 12:
    case 19:
    case 20:
    case 22:
      return std::string(bytes, size_t(node->length));
    case 30: {
      // Each unit takes two bytes, so an odd last byte is dropped. The bytes are copied in buffer
      // order and FromUtf16BE deals with their byte order.
      std::u16string units(size_t(node->length / 2), u'\0');
      if (!units.empty()) std::memcpy(units.data(), node->value, units.size() * 2);
      return core::FromUtf16BE(std::move(units));
    }
    default:
      return {};
  }
}

bool ASN1_ParseUTCTime(ASN1* node, double* seconds) {
  CHECK_POINTER(seconds);
  *seconds = 0;
  if (node == nullptr || ASN1_GetType(node) != kTypeUTCTime || node->length < 6) return false;
  const uint8_t* v = node->value;
  const int n = node->length;
  const int yy = Digits(v, 2);
  const int year = yy >= 50 ? 1900 + yy : 2000 + yy;
  // Each optional field is read only when both of its digits lie within the value: "YYMMDDHHMMZ"
  // has 11 characters, so its seconds stay 0.
  const int hour = n >= 8 ? Digits(v + 6, 2) : 0;
  const int minute = n >= 10 ? Digits(v + 8, 2) : 0;
  const int second = n >= 12 ? Digits(v + 10, 2) : 0;
  *seconds = Time_GetEncoded(uint8_t(hour), uint8_t(minute), second, uint8_t(Digits(v + 2, 2)),
                             uint8_t(Digits(v + 4, 2)), year);
  return true;
}

namespace {

constexpr uint8_t kTypeGeneralizedTime = 24;

bool AllDigits(const uint8_t* text, int n) {
  for (int i = 0; i < n; i++)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t year, int month, int day) {
  // Counts years from March so that the leap day falls at the end; January and February belong to
  // the year before.
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  // The 153/5 term gives the days before a month counted from March: April is month 1, and (153 +
  // 2) / 5 = 31.
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // A 400-year era has 146097 days. For 1970-01-01 the year becomes 1969, era 4, day_of_era
  // 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + day_of_era - 719468;
}

bool LeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

bool ASN1_ParseTime(ASN1* node, double* seconds) {
  CHECK_POINTER(seconds);
  *seconds = 0;
  if (node == nullptr) return false;
  const uint8_t type = ASN1_GetType(node);
  const int year_digits = type == kTypeUTCTime ? 2 : type == kTypeGeneralizedTime ? 4 : 0;
  // Fixes the length at 13 for UTCTime and 15 for GeneralizedTime, so the fixed offsets below stay
  // inside the value.
  if (year_digits == 0 || node->length != year_digits + 11) return false;
  const uint8_t* v = node->value;
  if (!AllDigits(v, year_digits + 10) || v[year_digits + 10] != 'Z') return false;
  int year = Digits(v, year_digits);
  if (year_digits == 2) year += year >= 50 ? 1900 : 2000;
  const uint8_t* rest = v + year_digits;
  const int month = Digits(rest, 2), day = Digits(rest + 2, 2), hour = Digits(rest + 4, 2);
  const int minute = Digits(rest + 6, 2), second = Digits(rest + 8, 2);
  static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be checked before it indexes kMonthDays. A seconds field of 60 is refused.
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return false;
  if (day > kMonthDays[month - 1] + (month == 2 && LeapYear(year) ? 1 : 0)) return false;
  *seconds = double(DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second);
  return true;
}

bool ASN1_Find(ASN1* node, const char* oid, int depth, ASN1** found) {
  CHECK_POINTER(found);
  CHECK_POINTER(oid);
  *found = nullptr;
  if (node == nullptr) return false;
  Check(node);
  // True with *found still null means that this node is the identifier itself. The calling level,
  // which knows the siblings, turns that into the next element.
  if (ASN1_GetType(node) == kTypeOid && node->node != nullptr && ASN1_ParseOid(node) == oid) return true;
  // Depth 0 tests the node alone and depth 1 adds its children; -1 is passed down unchanged.
  if (depth != -1 && depth < 1) return false;
  const int next = depth == -1 ? -1 : depth - 1;
  for (int32_t i = 0; i < node->count; i++) {
    ASN1* child_found = nullptr;
    if (!ASN1_Find(&node->children[i], oid, next, &child_found)) continue;
    if (child_found != nullptr) {
      *found = child_found;
      return true;
    }
    if (i + 1 < node->count) {
      *found = &node->children[i + 1];
      return true;
    }
    // The match was the last child, so nothing is left at this level; false lets the parent's loop
    // move on to its next child.
    return false;
  }
  return false;
}
