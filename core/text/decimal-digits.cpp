#include "core/text/decimal-digits.h"

#include <bit>
#include <charconv>
#include <cstdint>

// A double is m x 2^e with an integer m below 2^53, so its decimal expansion
// is finite: the integer part is converted exactly by division, the fraction
// (f / 2^s) by repeated multiplication, nine digits at a time.

namespace core::impl {
namespace {

constexpr uint32_t kChunk = 1000000000;  // 10^9: nine digits
constexpr int kChunkDigits = 9;
// The largest integer part, 2^1024, and the longest fraction, 1074 bits, fit.
constexpr int kLimbs = 36;

// Unsigned number of 32-bit limbs, least significant first.
struct BigNumber {
  uint32_t limb[kLimbs];
  int size = 0;  // limbs in use; the top one may be zero

  bool IsZero() const {
    for (int i = 0; i < size; ++i)
      if (limb[i]) return false;
    return true;
  }
};

// m x 2^shift.
BigNumber Shifted(uint64_t m, int shift) {
  BigNumber n;
  int word = shift / 32, bit = shift % 32;
  for (int i = 0; i < word; ++i) n.limb[i] = 0;
  unsigned __int128 value = static_cast<unsigned __int128>(m) << bit;
  n.size = word;
  while (value) {
    n.limb[n.size++] = static_cast<uint32_t>(value);
    value >>= 32;
  }
  return n;
}

// Divides by 10^9 in place and returns the remainder.
uint32_t DivideChunk(BigNumber& n) {
  uint64_t rest = 0;
  for (int i = n.size - 1; i >= 0; --i) {
    uint64_t current = (rest << 32) | n.limb[i];
    n.limb[i] = static_cast<uint32_t>(current / kChunk);
    rest = current % kChunk;
  }
  while (n.size > 0 && n.limb[n.size - 1] == 0) --n.size;
  return static_cast<uint32_t>(rest);
}

// A fraction f / 2^bits with f below 2^bits.
struct Fraction {
  BigNumber value;
  int bits = 0;

  // f below 2^bits.
  static Fraction Of(uint64_t f, int bits) {
    Fraction fraction;
    fraction.bits = bits;
    fraction.value.size = (bits + 31) / 32;
    for (int i = 0; i < fraction.value.size; ++i) fraction.value.limb[i] = 0;
    fraction.value.limb[0] = static_cast<uint32_t>(f);
    if (fraction.value.size > 1) fraction.value.limb[1] = static_cast<uint32_t>(f >> 32);
    return fraction;
  }

  // Multiplies by 10^9 and returns the nine digits that pass the point.
  uint32_t NextChunk() {
    uint64_t carry = 0;
    for (int i = 0; i < value.size; ++i) {
      uint64_t product = static_cast<uint64_t>(value.limb[i]) * kChunk + carry;
      value.limb[i] = static_cast<uint32_t>(product);
      carry = product >> 32;
    }
    int top_bits = bits % 32;
    if (top_bits == 0) return static_cast<uint32_t>(carry);
    uint32_t& top = value.limb[value.size - 1];
    uint32_t chunk = static_cast<uint32_t>((carry << (32 - top_bits)) | (top >> top_bits));
    top &= (1u << top_bits) - 1;
    return chunk;
  }
};

class Writer {
 public:
  explicit Writer(DecimalDigits& out) : out_(out) {}

  bool Full() const { return out_.count == DecimalDigits::kMaxDigits; }

  // Appends up to `width` digits of `chunk` (padded with leading zeros).
  void Chunk(uint32_t chunk, int width) {
    char text[kChunkDigits];
    for (int i = width - 1; i >= 0; --i) {
      text[i] = static_cast<char>('0' + chunk % 10);
      chunk /= 10;
    }
    for (int i = 0; i < width && !Full(); ++i) out_.digits[out_.count++] = text[i];
  }

 private:
  DecimalDigits& out_;
};

int DigitCount(uint32_t chunk) {
  int n = 1;
  while (chunk >= 10) {
    chunk /= 10;
    ++n;
  }
  return n;
}

}  // namespace

DecimalDigits::DecimalDigits(double value) {
  uint64_t pattern = std::bit_cast<uint64_t>(value);
  int field = static_cast<int>((pattern >> 52) & 0x7FF);
  uint64_t m = pattern & ((uint64_t{1} << 52) - 1);
  int e2 = -1074;
  if (field != 0) {
    m |= uint64_t{1} << 52;
    e2 = field - 1075;
  }
  if (m == 0) return;
  int zeros = std::countr_zero(m);
  m >>= zeros;
  e2 += zeros;

  Writer writer(*this);
  const int bits = e2 < 0 ? -e2 : 0;
  Fraction fraction;
  if (e2 >= 0 || (bits < 64 && (m >> bits) != 0)) {
    // Integer part first: its digit count gives the exponent.
    BigNumber integer = e2 >= 0 ? Shifted(m, e2) : Shifted(m >> bits, 0);
    uint32_t chunks[kLimbs * 32 / 29 + 1];
    int n = 0;
    while (!integer.IsZero()) chunks[n++] = DivideChunk(integer);
    int lead = DigitCount(chunks[n - 1]);
    exponent = lead - 1 + (n - 1) * kChunkDigits;
    writer.Chunk(chunks[n - 1], lead);
    for (int i = n - 2; i >= 0; --i) writer.Chunk(chunks[i], kChunkDigits);
    if (e2 >= 0) return;
    fraction = Fraction::Of(m & ((uint64_t{1} << bits) - 1), bits);
  } else {
    // Only a fraction: its leading zeros give the exponent.
    fraction = Fraction::Of(m, bits);
    uint32_t chunk;
    exponent = -1;
    while ((chunk = fraction.NextChunk()) == 0) exponent -= kChunkDigits;
    int lead = DigitCount(chunk);
    exponent -= kChunkDigits - lead;
    writer.Chunk(chunk, lead);
  }
  while (!writer.Full() && !fraction.value.IsZero()) writer.Chunk(fraction.NextChunk(), kChunkDigits);
}

}  // namespace core::impl
