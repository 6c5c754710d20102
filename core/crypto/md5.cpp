/*
 * Computes MD5 digests incrementally over a context owned by the caller. MD5_Begin loads the
 * starting state, MD5_Update cuts the input into 64-byte blocks and passes each to Transform, and
 * MD5_Final pads the message through MD5_Update before writing the state out. The running byte
 * count does double duty: its remainder by 64 tells how much of the buffer is filled, and its
 * total becomes the length field at the end. Nothing is shared between contexts, so separate ones
 * can be used independently.
 */
#include "core/crypto/md5.h"

#include <cstring>

namespace {

// One 0x80 byte and 63 zeros: enough for the longest padding MD5_Final asks for, which is 64
// bytes.
constexpr uint8_t kPadding[kMD5BlockSize] = {0x80};

// `n` must lie between 1 and 31, as a shift by 32 is undefined; the shifts used below run from 4
// to 23.
inline uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Assembles the word byte by byte, so the result depends neither on the machine's byte order nor
// on the alignment of `p`.
inline uint32_t LoadLE32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void StoreLE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// The four round functions; F and G in the forms that need one operation less.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
// Here z chooses bit by bit: a set bit takes x, a clear one takes y. F does the same with x
// choosing between y and z.
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// The round function is a template argument, so each call names it at compile time. Only `a`
// changes; callers rotate the four variables from step to step, so that each is rewritten once in
// four steps.
template <uint32_t (*Round)(uint32_t, uint32_t, uint32_t)>
inline void Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t word, uint32_t constant, int shift) {
  a = b + RotateLeft(a + Round(b, c, d) + word + constant, shift);
}

// Mixes one 64-byte block into the state in 64 steps, four rounds of 16 that each use every
// message word once. `block` may point into the caller's input, as it is only read.
void Transform(uint32_t state[4], const uint8_t* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; i++) x[i] = LoadLE32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  Step<F>(a, b, c, d, x[0], 0xd76aa478, 7);
  Step<F>(d, a, b, c, x[1], 0xe8c7b756, 12);
  Step<F>(c, d, a, b, x[2], 0x242070db, 17);
  Step<F>(b, c, d, a, x[3], 0xc1bdceee, 22);
  Step<F>(a, b, c, d, x[4], 0xf57c0faf, 7);
  Step<F>(d, a, b, c, x[5], 0x4787c62a, 12);
  Step<F>(c, d, a, b, x[6], 0xa8304613, 17);
  Step<F>(b, c, d, a, x[7], 0xfd469501, 22);
  Step<F>(a, b, c, d, x[8], 0x698098d8, 7);
  Step<F>(d, a, b, c, x[9], 0x8b44f7af, 12);
  Step<F>(c, d, a, b, x[10], 0xffff5bb1, 17);
  Step<F>(b, c, d, a, x[11], 0x895cd7be, 22);
  Step<F>(a, b, c, d, x[12], 0x6b901122, 7);
  Step<F>(d, a, b, c, x[13], 0xfd987193, 12);
  Step<F>(c, d, a, b, x[14], 0xa679438e, 17);
  Step<F>(b, c, d, a, x[15], 0x49b40821, 22);

  // In the second round the word index starts at 1 and advances by 5 modulo 16: 1, 6, 11, 0 and so
  // on.
  Step<G>(a, b, c, d, x[1], 0xf61e2562, 5);
  Step<G>(d, a, b, c, x[6], 0xc040b340, 9);
  Step<G>(c, d, a, b, x[11], 0x265e5a51, 14);
  Step<G>(b, c, d, a, x[0], 0xe9b6c7aa, 20);
  Step<G>(a, b, c, d, x[5], 0xd62f105d, 5);
  Step<G>(d, a, b, c, x[10], 0x02441453, 9);
  Step<G>(c, d, a, b, x[15], 0xd8a1e681, 14);
  Step<G>(b, c, d, a, x[4], 0xe7d3fbc8, 20);
  Step<G>(a, b, c, d, x[9], 0x21e1cde6, 5);
  Step<G>(d, a, b, c, x[14], 0xc33707d6, 9);
  Step<G>(c, d, a, b, x[3], 0xf4d50d87, 14);
  Step<G>(b, c, d, a, x[8], 0x455a14ed, 20);
  Step<G>(a, b, c, d, x[13], 0xa9e3e905, 5);
  Step<G>(d, a, b, c, x[2], 0xfcefa3f8, 9);
  Step<G>(c, d, a, b, x[7], 0x676f02d9, 14);
  Step<G>(b, c, d, a, x[12], 0x8d2a4c8a, 20);

  // Third round: the index starts at 5 and advances by 3 modulo 16.
  Step<H>(a, b, c, d, x[5], 0xfffa3942, 4);
  Step<H>(d, a, b, c, x[8], 0x8771f681, 11);
  Step<H>(c, d, a, b, x[11], 0x6d9d6122, 16);
  Step<H>(b, c, d, a, x[14], 0xfde5380c, 23);
  Step<H>(a, b, c, d, x[1], 0xa4beea44, 4);
  Step<H>(d, a, b, c, x[4], 0x4bdecfa9, 11);
  Step<H>(c, d, a, b, x[7], 0xf6bb4b60, 16);
  Step<H>(b, c, d, a, x[10], 0xbebfbc70, 23);
  Step<H>(a, b, c, d, x[13], 0x289b7ec6, 4);
  Step<H>(d, a, b, c, x[0], 0xeaa127fa, 11);
  Step<H>(c, d, a, b, x[3], 0xd4ef3085, 16);
  Step<H>(b, c, d, a, x[6], 0x04881d05, 23);
  Step<H>(a, b, c, d, x[9], 0xd9d4d039, 4);
  Step<H>(d, a, b, c, x[12], 0xe6db99e5, 11);
  Step<H>(c, d, a, b, x[15], 0x1fa27cf8, 16);
  Step<H>(b, c, d, a, x[2], 0xc4ac5665, 23);

  // Fourth round: the index starts at 0 and advances by 7 modulo 16.
  Step<I>(a, b, c, d, x[0], 0xf4292244, 6);
  Step<I>(d, a, b, c, x[7], 0x432aff97, 10);
  Step<I>(c, d, a, b, x[14], 0xab9423a7, 15);
  Step<I>(b, c, d, a, x[5], 0xfc93a039, 21);
  Step<I>(a, b, c, d, x[12], 0x655b59c3, 6);
  Step<I>(d, a, b, c, x[3], 0x8f0ccc92, 10);
  Step<I>(c, d, a, b, x[10], 0xffeff47d, 15);
  Step<I>(b, c, d, a, x[1], 0x85845dd1, 21);
  Step<I>(a, b, c, d, x[8], 0x6fa87e4f, 6);
  Step<I>(d, a, b, c, x[15], 0xfe2ce6e0, 10);
  Step<I>(c, d, a, b, x[6], 0xa3014314, 15);
  Step<I>(b, c, d, a, x[13], 0x4e0811a1, 21);
  Step<I>(a, b, c, d, x[4], 0xf7537e82, 6);
  Step<I>(d, a, b, c, x[11], 0xbd3af235, 10);
  Step<I>(c, d, a, b, x[2], 0x2ad7d2bb, 15);
  Step<I>(b, c, d, a, x[9], 0xeb86d391, 21);

  // The old state is added back, modulo 2^32, so the block's result also depends on everything
  // before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void MD5_Begin(MD5Context* context) {
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
  context->length = 0;
}

void MD5_Update(MD5Context* context, const void* data, size_t length) {
  const uint8_t* input = static_cast<const uint8_t*>(data);
  // Must be taken before the length grows, as it describes the buffer's fill left by earlier
  // calls.
  size_t used = context->length % kMD5BlockSize;
  context->length += length;
  if (used != 0) {
    size_t take = kMD5BlockSize - used;
    // Too little to complete the block: the bytes are only stored. The length test keeps memcpy
    // away from a null `data`.
    if (length < take) {
      if (length != 0) std::memcpy(context->buffer + used, input, length);
      return;
    }
    // With 60 bytes waiting and 10 arriving, 4 complete the block and the other 6 end up at the
    // start of the buffer below.
    std::memcpy(context->buffer + used, input, take);
    Transform(context->state, context->buffer);
    input += take;
    length -= take;
  }
  // Whole blocks are hashed straight from the input without passing through the buffer.
  for (; length >= kMD5BlockSize; input += kMD5BlockSize, length -= kMD5BlockSize)
    Transform(context->state, input);
  if (length != 0) std::memcpy(context->buffer, input, length);
}

void MD5_Final(MD5Context* context, uint8_t digest[kMD5DigestSize]) {
  uint8_t bit_length[8];
  // The bit count is fixed before padding, because the MD5_Update calls below advance `length`
  // too. It wraps modulo 2^64.
  uint64_t bits = context->length * 8;
  for (int i = 0; i < 8; i++) bit_length[i] = uint8_t(bits >> (8 * i));
  size_t used = context->length % kMD5BlockSize;
  // Pads to 56 modulo 64, leaving 8 bytes for the length. With 3 bytes used it adds 53; with 60
  // used the length no longer fits, so it adds 60 and spills into another block. At least one byte
  // is added, the 0x80.
  MD5_Update(context, kPadding, used < 56 ? 56 - used : 120 - used);
  MD5_Update(context, bit_length, sizeof bit_length);
  // The length field has just completed the last block, so the state is final here.
  for (int i = 0; i < 4; i++) StoreLE32(digest + 4 * i, context->state[i]);
  std::memset(context, 0, sizeof *context);
}
