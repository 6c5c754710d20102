// core::AsyncHTTPStruct: writing the loaded document back to a file.
#include <string>
#include <vector>

#include "core/core.h"
#include "core/crypto/hash.h"
#include "core/files/file-replace.h"
#include "core/formats/json.h"
#include "core/formats/xml.h"
#include "core/formats/yaml.h"
#include "core/runtime/time.h"
#include "core/streams/stream.h"
#include "core/web/asynchttp.h"
#include "core/web/webget-errors.h"

namespace core {

// Stores the outcome outright instead of through Record, so a code left from an earlier load
// cannot hide the result of this save. The end of the save is posted, which means the file work
// happens inside AsyncHTTP_Save but the error callback comes later from the queue.
void AsyncHTTPStruct::SaveDone(int code, int sub_code) {
  error_code_ = code;
  error_sub_code_ = sub_code;
  Post(SaveEvent);
}

bool AsyncHTTPStruct::SaveEvent(void* user) {
  auto* loader = static_cast<AsyncHTTPStruct*>(user);
  // The file is already written or given up by now, so the serialised copy can go. saved_ is set
  // before Finish, because Finish clears busy_ and a caller polling for idle may read it right
  // after.
  loader->save_buffer_.clear();
  loader->save_buffer_.shrink_to_fit();
  loader->saved_ = loader->error_code_ == 0;
  loader->Finish(3);
  return true;
}

bool AsyncHTTP_Save(AsyncHTTPStruct* loader, const char* path) {
  CHECK_POINTER(loader);
  CHECK_RECORD(&loader->tag_, AsyncHTTPStruct::kTag);
  int idle = 0;
  if (!loader->busy_.compare_exchange_strong(idle, 1)) return false;
  loader->complete_ = false;
  loader->saved_ = false;
  // Without a path there is nothing to write: the save counts as done at once, no event is posted,
  // and an earlier run of failures is forgotten.
  if (path == nullptr || path[0] == '\0') {
    loader->error_code_ = 0;
    loader->error_sub_code_ = 0;
    loader->saved_ = true;
    loader->complete_ = true;
    loader->busy_ = 0;
    if (loader->error_count_ > 0) {
      loader->error_count_ = 0;
      loader->resume_time_ = Time_GetCurrent();
    }
    return true;
  }
  // A body kept from the load is written back byte for byte; only without one is the document
  // serialised from its parser.
  const std::vector<uint8_t>* kept = loader->request_ ? loader->request_->GetStream() : nullptr;
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  if (kept != nullptr && !kept->empty()) {
    if (loader->limit_size_ > 0 && kept->size() > static_cast<size_t>(loader->limit_size_)) {
      loader->SaveDone(kWebGetErrorSizeLimit, 0);
      return true;
    }
    bytes = kept->data();
    size = kept->size();
  } else {
    // BuildParser leaves at most one parser alive, so at most one of these sets the estimate. With
    // no parser it stays 0 and the save ends in the underflow error.
    size_t estimate = 0;
    if (loader->json_) estimate = loader->json_->SaveBufferEstimate();
    if (loader->xml_) estimate = loader->xml_->SaveBufferEstimate();
    if (loader->yaml_) estimate = loader->yaml_->SaveBufferEstimate();
    if (loader->limit_size_ > 0 && estimate > static_cast<size_t>(loader->limit_size_)) {
      loader->SaveDone(kWebGetErrorSizeLimit, 0);
      return true;
    }
    if (estimate < 1) {
      loader->SaveDone(kWebGetErrorUnderflow, 0);
      return true;
    }
    loader->save_buffer_.resize(estimate);
    size_t written = 0;
    int code = 0;
    int sub_code = 0;
    if (loader->json_) {
      written = loader->json_->SaveBuffer(loader->save_buffer_.data(), estimate);
      code = kWebGetErrorJSON;
      sub_code = loader->json_->GetLastError();
    } else if (loader->xml_) {
      written = loader->xml_->SaveBuffer(loader->save_buffer_.data(), estimate);
      code = kWebGetErrorXML;
      sub_code = loader->xml_->GetLastError();
    } else if (loader->yaml_) {
      written = loader->yaml_->SaveBuffer(loader->save_buffer_.data(), estimate);
      code = kWebGetErrorYAML;
      sub_code = loader->yaml_->GetLastError();
    }
    if (written == 0) {
      loader->SaveDone(code, sub_code);
      return true;
    }
    // The estimate may exceed the real length; cutting the buffer to what was written keeps the
    // surplus out of the file and the digest.
    loader->save_buffer_.resize(written);
    bytes = loader->save_buffer_.data();
    size = written;
  }
  // The old file stays until the new one is complete.
  int error = 0;
  const bool replaced = File_Replace(
      path,
      [&](Stream* stream) {
        // A short write counts as a failure, so a truncated file does not replace the old one.
        int done = 0;
        return Stream_Write(stream, bytes, static_cast<int>(size), &done) && done == static_cast<int>(size);
      },
      &error);
  if (!replaced) {
    loader->SaveDone(kWebGetErrorOS, error);
    return true;
  }
  // The digest now describes the saved bytes, so a later load through this loader is checked
  // against them.
  if (loader->digest_algorithm_ != nullptr) loader->digest_ = Hash_QuickString(loader->digest_algorithm_, bytes, size);
  loader->SaveDone(0, 0);
  return true;
}

}  // namespace core
