/*
 * Converts between bytes and Base64 text, in the standard and the URL alphabet, and offers both
 * through named keys. The URL functions are wrappers that swap two characters and handle the
 * padding around the standard Encode and Decode. ExpandKey finds its key in a table without regard
 * to case, takes the argument as text, Base64 or hex depending on the key, and writes the result
 * to a stream.
 */
#include "core/text/base64.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "core/text/str.h"

namespace core::Base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kLimitMax = 4294967295u;
constexpr uint8_t kInvalidDigit = 128;

constexpr std::array<uint8_t, 256> MakeDecodeLookup() {
  std::array<uint8_t, 256> table{};
  for (auto& value : table) value = kInvalidDigit;
  for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
  // Zero lets a padded group through the digit tests in Decode, which therefore looks for "="
  // itself.
  table['='] = 0;
  return table;
}

// Digit value of every byte: the 64 standard digits give 0-63, "=" gives 0,
// everything else kInvalidDigit.
constexpr std::array<uint8_t, 256> kDecodeLookup = MakeDecodeLookup();

}  // namespace

std::string Encode(std::span<const uint8_t> bytes, size_t max_length) {
  size_t limit = std::min(max_length, kLimitMax);
  // One character of a group holds only 6 bits, less than a byte, so a limit of 9 becomes 8.
  if (limit % 4 == 1) limit -= 1;
  const size_t full_length = (bytes.size() + 2) / 3 * 4;
  const size_t length = std::min(limit, full_length);

  std::string out;
  // Room for whole groups; the cut comes at the end. Four bytes with max_length 6 fill 8
  // characters in two groups, and the last resize drops the two padding signs.
  out.resize((length + 3) / 4 * 4);
  char* o = out.data();
  const uint8_t* in = bytes.data();
  // Only the groups the output needs are encoded.
  const size_t groups = (length + 3) / 4;
  const size_t whole = std::min(groups, bytes.size() / 3);
  for (size_t g = 0; g < whole; ++g, in += 3, o += 4) {
    const uint32_t v = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 0x3f];
    o[2] = kAlphabet[(v >> 6) & 0x3f];
    o[3] = kAlphabet[v & 0x3f];
  }
  // Reached only when 1 or 2 bytes remain, because groups never exceeds the input size divided by
  // 3, rounded up.
  if (whole < groups) {
    const size_t rest = bytes.size() - whole * 3;  // 1 or 2
    const uint32_t v = (uint32_t{in[0]} << 16) | (rest == 2 ? uint32_t{in[1]} << 8 : 0);
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 0x3f];
    o[2] = rest == 2 ? kAlphabet[(v >> 6) & 0x3f] : '=';
    o[3] = '=';
  }
  out.resize(length);
  return out;
}

std::vector<uint8_t> Decode(std::string_view text, bool partial) {
  std::vector<uint8_t> out(text.size() / 4 * 3);
  uint8_t* o = out.data();
  const auto* in = reinterpret_cast<const uint8_t*>(text.data());
  const uint8_t* const end = in + text.size();
  bool stopped = false;
  while (end - in >= 4) {
    const uint8_t d0 = kDecodeLookup[in[0]], d1 = kDecodeLookup[in[1]], d2 = kDecodeLookup[in[2]],
                  d3 = kDecodeLookup[in[3]];
    // Digits stay below 64 and kInvalidDigit is bit 7 alone, so one OR tells whether any of the
    // four is invalid.
    if ((d0 | d1 | d2 | d3) < kInvalidDigit && in[2] != '=' && in[3] != '=') {
      const uint32_t v = (uint32_t{d0} << 18) | (uint32_t{d1} << 12) | (uint32_t{d2} << 6) | d3;
      o[0] = static_cast<uint8_t>(v >> 16);
      o[1] = static_cast<uint8_t>(v >> 8);
      o[2] = static_cast<uint8_t>(v);
      o += 3;
      in += 4;
      continue;
    }
    // d3 is left out because the fourth character is judged below, where it may be "=" or end the
    // decoding.
    if ((d0 | d1 | d2) >= kInvalidDigit) {
      stopped = true;
      break;
    }
    // "TWE=" has the digits 19, 22 and 4, so v is 0x4D6100 and the bytes are 0x4D and 0x61.
    const uint32_t v = (uint32_t{d0} << 18) | (uint32_t{d1} << 12) | (uint32_t{d2} << 6);
    if (in[2] == '=') {
      if (in[3] != '=') {
        stopped = true;
        break;
      }
      *o++ = static_cast<uint8_t>(v >> 16);
    } else if (in[3] == '=') {
      *o++ = static_cast<uint8_t>(v >> 16);
      *o++ = static_cast<uint8_t>(v >> 8);
    } else {
      stopped = true;  // the fourth character is not a digit
      break;
    }
    in += 4;
  }
  // One to three leftover characters count as an error too. With partial, the groups before the
  // bad one are kept; without it, an error and empty text both give an empty result.
  if ((stopped || in != end) && !partial) return {};
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

std::string UrlEncode(std::span<const uint8_t> bytes) {
  std::string text = Encode(bytes, SIZE_MAX);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return text;
}

std::vector<uint8_t> UrlDecode(std::string text) {
  for (char& c : text) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
  }
  // Puts back the padding that Decode requires: "TQ" becomes "TQ==". One character over a multiple
  // of four cannot hold a byte.
  switch (text.size() % 4) {
    case 1: return {};
    case 2: text += "=="; break;
    case 3: text += '='; break;
    default: break;
  }
  return Decode(text, false);
}

namespace {

enum class Key { kEncode, kDecode, kToHex, kHexToBase64, kUrlEncode, kUrlDecode };

struct KeyName {
  std::string_view name;
  Key key;
};

constexpr KeyName kKeys[] = {
    {"toBase64", Key::kEncode},          {"base64Encode", Key::kEncode},
    {"fromBase64", Key::kDecode},        {"base64Decode", Key::kDecode},
    {"base64ToHex", Key::kToHex},        {"hexToBase64", Key::kHexToBase64},
    {"toBase64Url", Key::kUrlEncode},    {"base64UrlEncode", Key::kUrlEncode},
    {"fromBase64Url", Key::kUrlDecode},  {"base64UrlDecode", Key::kUrlDecode},
};

std::span<const uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

void WriteBytes(std::ostream& out, const std::vector<uint8_t>& bytes) {
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

bool ExpandKey(const char* key, const char* argument, std::ostream& out) {
  if (key == nullptr || argument == nullptr) return false;
  const std::string_view name(key);
  const KeyName* found = nullptr;
  for (const KeyName& entry : kKeys) {
    if (entry.name.size() == name.size() && String_CompareWithoutCase(entry.name.data(), key)) {
      found = &entry;
      break;
    }
  }
  if (found == nullptr) return false;

  const std::string_view text(argument);
  switch (found->key) {
    case Key::kEncode:
      out << Encode(AsBytes(text), SIZE_MAX);
      break;
    case Key::kDecode:
      // partial is set, so bad input still writes the bytes before it; kUrlDecode is strict and
      // writes nothing then.
      WriteBytes(out, Decode(text, true));
      break;
    case Key::kToHex: {
      const std::vector<uint8_t> bytes = Decode(text, true);
      ToHex(std::ostreambuf_iterator<char>(out), bytes, false, SIZE_MAX);
      break;
    }
    case Key::kHexToBase64:
      out << Encode(String_ConvertFromHex(text), SIZE_MAX);
      break;
    case Key::kUrlEncode:
      // The argument is hex here, while kEncode takes its characters as they are.
      out << UrlEncode(String_ConvertFromHex(text));
      break;
    case Key::kUrlDecode:
      WriteBytes(out, UrlDecode(std::string(text)));
      break;
  }
  return true;
}

}  // namespace core::Base64
