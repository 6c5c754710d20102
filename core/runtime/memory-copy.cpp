// A copy whose stores bypass the caches.
#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/runtime/memory.h"

void Memory_CopyUncached(void* destination, const void* source, size_t length) {
  auto* to = static_cast<uint8_t*>(destination);
  const auto* from = static_cast<const uint8_t*>(source);
#if defined(__SSE2__)
  // Streaming stores need 16-byte aligned destinations: a short head and
  // the tail past the last whole 64 bytes go through the caches.
  const size_t head = std::min(length, (16 - (reinterpret_cast<uintptr_t>(to) & 15)) & 15);
  std::memcpy(to, from, head);
  to += head;
  from += head;
  length -= head;
  for (; length >= 64; length -= 64, to += 64, from += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 48));
    _mm_stream_si128(reinterpret_cast<__m128i*>(to), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + 48), d);
  }
  // Streaming stores are not ordered with the stores after them (the
  // release of a lock among them) without a fence.
  _mm_sfence();
#endif
  std::memcpy(to, from, length);
}
