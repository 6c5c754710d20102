// Compare-and-swap through the compiler's atomic builtins.
#include "core/platform/platform-atomic.h"

#include "core/core.h"

int32_t Platform_CAS(volatile int32_t* value, int32_t new_value, int32_t expected) {
  CHECK_POINTER(value);
  CHECK_ASSERT((reinterpret_cast<unsigned long>(value) & 3) == 0, "Unaligned value");
  __atomic_compare_exchange_n(value, &expected, new_value, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  // On failure the builtin stores the value it found in expected; on success expected already
  // equals it, so both cases return the old value.
  return expected;
}

void* Platform_CASPointer(void* volatile* pointer, void* new_value, void* expected) {
  CHECK_POINTER(pointer);
  // The mask follows the pointer size: 7 where pointers take 8 bytes.
  CHECK_ASSERT((reinterpret_cast<intptr_t>(pointer) & (sizeof(void *) - 1)) == 0, "Unaligned value");
  __atomic_compare_exchange_n(pointer, &expected, new_value, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return expected;
}
