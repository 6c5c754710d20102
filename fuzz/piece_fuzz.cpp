// Pieces from outside: the first byte chooses the form a storage keeps
// pieces in, the rest is the piece as a piece server would send it, landed
// as its body. Header,
// decryption, inflation, delta, padding and the digest check run in order
// against a fixed metafile; none may read or write outside the request's
// content and buffer, whatever the bytes hold.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/storage/storagerequest.h"
#include "fuzz/fuzz_document_loader.h"

namespace {

// Two pieces of 4096 bytes over three files, the layout of the seeds.
constexpr char kMetaFile[] =
    R"({"id":"fuzz","files":[{"name":"a","size":5000,"attr":0,"mtime":"1609459200","pad":120},)"
    R"({"name":"d/b","size":3000,"attr":0,"mtime":"1609459200","pad":72},{"name":"e","size":0}],)"
    R"("pieces":{"size":4096,"algorithm":"SHA1","hashPadding":true,)"
    R"("digests":["1n012KPLPyQw6gL3XtzOkPqjqXc=","71I2Ig19kF3tVhidZJMTNNE3Kus="]}})";

MetaFile* Meta() {
  static MetaFile* metafile = [] {
    MetaFile* meta = MetaFile_Create();
    if (!fuzz::LoadMetaFile(meta, reinterpret_cast<const uint8_t*>(kMetaFile), sizeof kMetaFile - 1)) std::abort();
    return meta;
  }();
  return metafile;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  MetaFile* meta = Meta();
  StorageRequest* request = StorageRequest_Create();
  StorageRequest_SetMetaFileHandle(request, meta);
  StorageRequest_IndexAdd(request, data[0] & 0x80 ? 1 : 0);
  StorageRequest_Alloc(request);
  const size_t length = std::min<size_t>(size - 1, size_t(StorageRequest_AllocSize(request)));
  // As a piece server's answer lands: a body in blocks, the first shorter
  // than a header now and then, digested on the way.
  StorageRequest_BodyBegin(request, 0);
  for (size_t at = 0, block = 1 + data[0] % 7; at < length; at += block, block = 1021)
    StorageRequest_BodyWrite(request, data + 1 + at, std::min(block, length - at));
  StorageRequest_BodyEnd(request);
  StorageRequest_SetContentLength(request, int32_t(length));
  if (!StorageRequest_HeaderRemove(request)) StorageRequest_SetFlags(request, data[0] & kStorageRequestFlagMask);
  if (StorageRequest_AESDecrypt(request, 256, "secret", 6) == 0 && StorageRequest_GZipInflate(request) == 0) {
    int32_t source_index = 0;
    int32_t source_count = 0;
    bool ok = true;
    if (StorageRequest_HasFlag(request, kStorageRequestFlagVCDiff)) {
      ok = StorageRequest_VCDiffLoad(request, &source_index, &source_count);
      StorageRequest_InitDeltaRequestHandle(request);
      StorageRequest* sources = StorageRequest_GetDeltaRequestHandle(request);
      StorageRequest_SetMetaFileHandle(sources, meta);
      StorageRequest_IndexAdd(sources, 0);
      StorageRequest_IndexAdd(sources, 1);
      StorageRequest_Alloc(sources);
      StorageRequest_SetContentLength(sources, StorageRequest_GetTotal(sources));
      StorageRequest_SetFlags(sources, kStorageRequestFlagPad);
      StorageRequest_PadDeflate(sources);
      ok = ok && StorageRequest_VCDiffInflate(request);
    }
    if (ok) {
      StorageRequest_PadInflate(request);
      StorageRequest_Verify(request);
      StorageRequest_PadDeflate(request);
      StorageRequest_Verify(request);
    }
  }
  StorageRequest_Delete(&request);
  return 0;
}
