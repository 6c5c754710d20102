// Whether the build runs under AddressSanitizer. Storage that the core keeps
// for reuse (freed guarded blocks, Dictionary item slabs) is handed back to
// the C allocator one block at a time instead, so that the sanitizer still
// sees every use after free.
#pragma once

namespace core {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

}  // namespace core
