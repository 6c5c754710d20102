// The "httpPiece" back end: pieces and delta pieces from a piece server.
#include "base/storage/storagehttppiece.h"

#include <string>

#include "base/storage/storagehttp-requests.h"
#include "core/web/url.h"

namespace {

// One handle of the back end. Configure fills the address, the two path formats and the source id;
// Prepare reads them on the owner thread for each put, so a resumed transfer gets its address
// built again from the same texts.
struct StorageHTTPPiece {
  static constexpr unsigned kTag = kStorageHTTPPieceClassTag;
  static constexpr const char* kRequestName = "storageHttpPiece";

  ClassStruct header;
  base::http::Requests* requests = nullptr;
  std::string url;
  std::string piece_format;
  std::string delta_format;
  std::string source;
  void* log_user = nullptr;
  StorageLogCallback log = nullptr;

  static bool Prepare(void* backend, StorageRequest* request, StorageRequestMember* member,
                      base::http::Target* target);
};

using Backend = base::http::Backend<StorageHTTPPiece>;

bool StorageHTTPPiece::Prepare(void* backend, StorageRequest* request, StorageRequestMember* member,
                               base::http::Target* target) {
  StorageHTTPPiece* self = Backend::Self(backend);
  MetaFile* metafile = StorageRequest_GetMetaFileHandle(request);
  // Both conditions are needed for a delta, since the delta format is expanded with the source id;
  // otherwise the address of the full piece is used.
  const bool delta = StorageRequest_GetAllowVCDiff(request) && !self->source.empty();
  const std::string path = delta ? base::Storage::Expand(self->delta_format.c_str(), metafile, member->piece_index,
                                                         self->source.c_str(), true)
                                 : base::Storage::Expand(self->piece_format.c_str(), metafile, member->piece_index,
                                                         nullptr, true);
  target->url = URL_Join(self->url, path);
  URL_RemoveFragment(target->url);
  // The limit is the buffer's allocation, not the length of the members: the body still carries
  // its piece header and may be encrypted, compressed or a delta.
  target->limit = StorageRequest_AllocSize(request);
  target->position = 0;
  target->whole = true;
  return true;
}

bool Configure(void* handle, base::Storage* storage, void* config, void* storage_config, int*) {
  StorageHTTPPiece* self = Backend::Self(handle);
  const auto missing = [&](const char* what) {
    Storage_Log(storage, "Configuration dictionary missing %s", what);
    return false;
  };
  using base::http::ReadConfigText;
  // The two formats come from the application configuration, the address and source id from the
  // storage's own.
  if (!ReadConfigText(config, "storage.pieceFormat", nullptr, nullptr, &self->piece_format))
    return missing("pieceFormat");
  if (!ReadConfigText(config, "storage.deltaFormat", nullptr, nullptr, &self->delta_format))
    return missing("deltaFormat");
  if (!ReadConfigText(nullptr, nullptr, storage_config, "url", &self->url) &&
      !ReadConfigText(nullptr, nullptr, storage_config, "baseUrl", &self->url))
    return missing("baseUrl");
  if (!ReadConfigText(nullptr, nullptr, storage_config, "source", &self->source)) return missing("source");
  Storage_SetIdentifier(storage, self->url.c_str());
  // Attach comes last because it makes the requests active: the texts Prepare reads must be in
  // place by then.
  self->requests->Attach(storage);
  return true;
}

void Get(void* handle, StorageRequest* request, StorageRequestMember* member, base::StorageOperation* operation) {
  StorageHTTPPiece* self = Backend::Self(handle);
  // The whole piece comes with its first member.
  if (!member->first_of_piece) {
    operation->Complete(0, 0);
    return;
  }
  self->requests->Get(request, member, operation);
}

}  // namespace

const StorageInterface kStorageHTTPPieceInterface =
    Backend::Table("StorageHTTPPiece", kStorageAbilityPieces, Configure, Get);
