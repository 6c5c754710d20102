// Metafile documents from outside: loaded, then every piece's members
// built and every look-up asked. Nothing outside input gives may stop the
// process, and every accepted document must describe a stream whose pieces
// the requests can map exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/storage/storagerequest.h"
#include "fuzz/fuzz_document_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MetaFile* metafile = MetaFile_Create();
  if (!fuzz::LoadMetaFile(metafile, data, size)) return 0;
  const base::FileList& files = *MetaFile_GetFileList(metafile);
  const base::PieceList& pieces = *MetaFile_GetPieceList(metafile);
  for (const base::FileListMember& file : files.members) {
    if (files.FindByName(file.name) == nullptr) std::abort();
    files.FindByOffset(file.offset);
  }
  StorageRequest* request = StorageRequest_Create();
  StorageRequest_SetMetaFileHandle(request, metafile);
  // Large tables are sampled: the first and last pieces and a stride.
  const int32_t count = pieces.GetCount();
  const int32_t stride = count > 64 ? count / 32 : 1;
  for (int32_t i = 0; i < count; i += (i < 8 || i > count - 8) ? 1 : stride) {
    StorageRequest_Reset(request);
    if (!StorageRequest_IndexAdd(request, i)) std::abort();
    int64_t covered = 0;
    for (const StorageRequestMember& member : StorageRequest_MembersGet(request))
      covered += member.length + member.padding_length;
    const int64_t span = std::min<int64_t>(pieces.GetPieceSize(), files.StreamLength() - pieces.GetStartOffset(i));
    if (covered != span) std::abort();
    if (pieces.GetIndexByDigest(pieces.GetDigestPointer(i)) > i) std::abort();
    MetFile_GetUnpaddedPieceLength(metafile, i);
  }
  StorageRequest_Delete(&request);
  return 0;
}
