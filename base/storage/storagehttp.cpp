// The "http" back end: file regions from an ordinary web server.
#include "base/storage/storagehttp.h"

#include <string>

#include "base/storage/storagehttp-requests.h"
#include "core/web/url.h"

namespace {

// One handle of the back end. Create gives it its requests, Configure reads url and attaches the
// storage, and Get hands each region to the requests, which call Prepare back on the owner thread
// for the address and range.
struct StorageHTTP {
  static constexpr unsigned kTag = kStorageHTTPClassTag;
  static constexpr const char* kRequestName = "storageHttp";

  ClassStruct header;
  base::http::Requests* requests = nullptr;
  std::string url;
  void* log_user = nullptr;
  StorageLogCallback log = nullptr;

  static bool Prepare(void* backend, StorageRequest* request, StorageRequestMember* member,
                      base::http::Target* target);
};

using Backend = base::http::Backend<StorageHTTP>;

bool StorageHTTP::Prepare(void* backend, StorageRequest*, StorageRequestMember* member, base::http::Target* target) {
  StorageHTTP* self = Backend::Self(backend);
  const base::FileListMember& file = *member->file;
  if (file.name.empty() || file.size == 0) return false;
  // Every byte but letters, digits, "-_.~" and the separators is encoded:
  // "#", "?", "%" and blanks are parts of the name, not of the address.
  target->url = URL_Join(self->url, URL_Encode(file.name, true, "-_.~/"));
  URL_RemoveFragment(target->url);
  target->limit = member->length;
  // Both ends of the range are inclusive: 100 bytes at offset 300 ask for 300 to 399. A region
  // covering the whole file goes without a range.
  if (member->file_offset > 0 || member->length < file.size) {
    target->range_first = member->file_offset;
    target->range_last = member->file_offset + member->length - 1;
  }
  target->position = member->padded_position;
  // The padding is never fetched, only counted: 1000 bytes with 24 of padding accept 1000 body
  // bytes and count as 1024.
  target->extra_length = member->padding_length;
  return true;
}

bool Configure(void* handle, base::Storage* storage, void*, void* storage_config, int*) {
  StorageHTTP* self = Backend::Self(handle);
  if (!base::http::ReadConfigText(nullptr, nullptr, storage_config, "url", &self->url)) {
    Storage_Log(storage, "Configuration dictionary missing %s", "url");
    return false;
  }
  Storage_SetIdentifier(storage, self->url.c_str());
  self->requests->Attach(storage);
  return true;
}

void Get(void* handle, StorageRequest* request, StorageRequestMember* member, base::StorageOperation* operation) {
  StorageHTTP* self = Backend::Self(handle);
  // An empty region has no valid range (at offset 300 it would be 300 to 299), so it ends here
  // without a request.
  if (member->length == 0) {
    operation->Complete(0, 0);
    return;
  }
  self->requests->Get(request, member, operation);
}

}  // namespace

const StorageInterface kStorageHTTPInterface = Backend::Table("StorageHTTP", 0, Configure, Get);
