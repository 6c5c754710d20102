// Fatal check for tagged records: objects that are not reference-counted
// handles but whose first member is their 32-bit class tag (event queues,
// thread records, memory streams, platform records).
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

// "Pointer is NULL" for null, then "Class mismatch pointer ..." when the
// record's leading tag differs.
#define CHECK_RECORD(record, expected_tag)                                                    \
  do {                                                                                        \
    const void* check_record_ = (record);                                                     \
    CHECK_POINTER(check_record_);                                                             \
    const uint32_t check_record_tag_ = ::core::impl::RecordTag(check_record_);               \
    if (check_record_tag_ != static_cast<uint32_t>(expected_tag))                             \
      DEBUG_ABORT("Class mismatch pointer (0x%p: expected 0x%08x but was 0x%08x)",            \
                  check_record_, static_cast<unsigned>(expected_tag),                         \
                  static_cast<unsigned>(check_record_tag_));                                  \
  } while (0)
