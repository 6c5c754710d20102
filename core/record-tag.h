// Tag checks for records that are not reference-counted handles: their
// 32-bit class tag is their first word instead of following a ClassStruct id.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/core.h"

namespace core::impl {
inline uint32_t RecordTag(const void* record) {
  uint32_t tag;
  std::memcpy(&tag, record, sizeof tag);
  return tag;
}
}  // namespace core::impl

// Stops the process as CHECK_CLASS does when `record` is null or its first
// word is not `expected_tag`.
#define CHECK_RECORD_TAG(record, expected_tag)                                      \
  do {                                                                              \
    const void* check_record_ = (record);                                           \
    CHECK_POINTER(check_record_);                                                   \
    const uint32_t check_record_tag_ = ::core::impl::RecordTag(check_record_);      \
    if (check_record_tag_ != static_cast<uint32_t>(expected_tag))                   \
      DEBUG_ABORT("Class mismatch pointer (0x%p: expected 0x%08x but was 0x%08x)",  \
                  check_record_, static_cast<unsigned>(expected_tag),               \
                  static_cast<unsigned>(check_record_tag_));                        \
  } while (0)
