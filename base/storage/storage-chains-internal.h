// The chain machinery of the storage object, private to base/storage/.
#pragma once

#include "base/storage/storage.h"

namespace base {

struct StorageChains {
  // Frees every chain still linked (at destruction, after the pool ended).
  static void FreeAll(Storage* storage);
};

}  // namespace base
