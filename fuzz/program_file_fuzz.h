// Shared by the program-file fuzz targets: a memory stream holding one
// input and a store that trusts nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/streams/memstream.h"
#include "core/trust/cert-store-plain.h"
#include "core/trust/cert-store.h"

// A store that trusts nothing, kept for the whole run.
inline CertStoreInterface* FuzzNullStore() {
  CertStoreNull* null_store = CertStoreNull_Create();
  CertStoreInterface* record = CertStoreNull_GetInterfaceHandle(null_store);
  CertStoreNull_Release(&null_store);
  return record;
}

class FuzzStream {
 public:
  FuzzStream(const uint8_t* data, size_t size) : stream_(MemoryStream_Create()) {
    if (size > 0) {
      MemoryStream_Size(stream_, int(size), false, false);
      int done = 0;
      MemoryStream_Write(stream_, data, int(size), &done);
      MemoryStream_Seek(stream_, 0, 0);
    }
  }
  ~FuzzStream() { MemoryStream_Delete(&stream_); }
  FuzzStream(const FuzzStream&) = delete;
  FuzzStream& operator=(const FuzzStream&) = delete;
  Stream* get() const { return MemoryStream_GetStreamHandle(stream_); }

 private:
  MemoryStream* stream_;
};
