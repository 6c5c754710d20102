#include "skin/content/skin-request.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "core/core.h"
#include "core/formats/mime.h"
#include "core/text/str.h"
#include "core/threads/eventqueue.h"
#include "core/web/url.h"
#include "core/web/webget-errors.h"
#include "core/web/webpool.h"
#include "skin/app/skin-app.h"
#include "skin/files/skin-file.h"

namespace skin {

namespace {

core::WebRequest* CreateSkinRequest(const char* name, core::WebRequest::Observer* observer,
                                    const core::Printable* parent) {
  return new SkinRequest(name, observer, parent);
}

// The pool's processing event: one pass, and another on the next turn of
// the main loop while requests remain.
bool ProcessEvent(void* user, void*) {
  SkinRequestPool* pool = static_cast<SkinRequestPool*>(user);
  if (pool->Process()) EventQueue_Add(nullptr, pool, nullptr, 0, ProcessEvent);
  return true;
}

}  // namespace

SkinRequest::SkinRequest(const char* name, Observer* observer, const core::Printable* parent)
    : WebRequest(name, observer, parent) {}

SkinRequest::~SkinRequest() { SkinRequestPool::Get().Delete(this); }

bool SkinRequest::InitCreator() {
  core::WebRequest::GetCreator() = CreateSkinRequest;
  return true;
}

bool SkinRequest::Enqueue() {
  // Only an address already handed out can be asked for; comparing with it
  // leaves the address undecided while the web server is not listening yet.
  const std::string content = SkinApp_GetKnownContentUrl();
  const std::string url = GetUrl();
  if (content.empty() || !URL_CompareHosts(url.c_str(), content.c_str())) return WebRequest::Enqueue();
  Reset(true);
  SkinRequestPool::Get().Add(this);
  return true;
}

void SkinRequest::Dequeue() {
  if (!SkinRequestPool::Get().Delete(this)) WebRequest::Dequeue();
}

std::string SkinRequest::GetRequestHeader(const char* name) {
  std::string value = GetHeaderValue(name);
  if (!value.empty()) return value;
  if (!String_CompareWithoutCase(name, "Range")) return GetAssignedHeaderValue(name);
  const auto [first, last] = GetByteRange();
  if (first == 0 && last == 0) return {};
  if (first > 0 && last == 0) return fmt::format("bytes={}-", first);
  return fmt::format("bytes={}-{}", first, last);
}

bool SkinRequest::SetResponse(const char* path, int code, int64_t, int64_t length) {
  const bool answered = code >= 100 && code <= 399;
  if (answered && path != nullptr && !String_CompareBeginningWithoutCase(path, "datastore")) {
    const core::Mime::MediaType& type = core::Mime::Find(path);
    AddResponseHeader("Content-Type", fmt::format("{}/{}", type.type, type.subtype).c_str());
  }
  AddResponseHeader("Content-Length", fmt::format("{}", length).c_str());
  SetContentLength(length);
  SetResponseStatus(code);
  RaiseHeaderDone();
  // No body follows a refusal or a HEAD: done at once. The answer tells
  // the handler not to hand over an entry, so nothing runs on a request its
  // observer may have deleted when told it is done.
  if (!answered || GetType() == kWebGetRequestHead) {
    Finish();
    return false;
  }
  return true;
}

void SkinRequest::Finish() {
  if (!finished_) {
    finished_ = true;
    core::WebPool::Get().RequestMaybeRaiseError(this);
  }
  SetIsDone();
}

void SkinRequest::SetResponseHeader(const char* name, const char* value) {
  AddResponseHeader(name, value != nullptr ? value : "");
}

void SkinRequest::MoveDataStore(std::string bytes) {
  // The bytes reach the observer as a pushed body would.
  if (GetStream() != nullptr) {
    PushBody(bytes.data(), int(bytes.size()));
  } else {
    // 501: the HTTP status "Not Implemented" as the error code.
    SetErrorCode(501, 0);
  }
}

SkinRequestPool& SkinRequestPool::Get() {
  static SkinRequestPool* pool = new SkinRequestPool();
  return *pool;
}

void SkinRequestPool::Add(SkinRequest* request) {
  CHECK_MAIN_THREAD();
  CHECK_POINTER(request);
  items_.push_back({request, nullptr});
  EventQueue_RemoveInstance(nullptr, this);
  EventQueue_Add(nullptr, this, nullptr, 0, ProcessEvent);
}

bool SkinRequestPool::Delete(SkinRequest* request) {
  CHECK_MAIN_THREAD();
  const auto found = std::find_if(items_.begin(), items_.end(), [&](const Item& item) { return item.request == request; });
  if (request == nullptr || found == items_.end()) return false;
  SkinFile_Delete(&found->file);
  found->request = nullptr;
  dirty_ = true;
  return true;
}

void SkinRequestPool::Clear() {
  if (!dirty_) return;
  items_.remove_if([](const Item& item) { return item.request == nullptr; });
  dirty_ = false;
}

void SkinRequestPool::End(Item& item) {
  SkinFile_Delete(&item.file);
  SkinRequest* request = item.request;
  if (request == nullptr) return;
  item.request = nullptr;
  dirty_ = true;
  if (!request->IsDone()) core::WebPool::Get().RequestMaybeRaiseError(request);
  request->Reset(false);
  request->SetIsDone();
}

bool SkinRequestPool::Process() {
  Clear();
  std::vector<uint8_t> buffer(kChunk);
  int served = 0;
  for (auto item = items_.begin(); item != items_.end() && served < kRequestsPerPass; ++item) {
    if (item->request == nullptr) continue;
    ++served;
    if (item->file == nullptr) {
      // The request's observer may delete it while it is answered: the
      // item then turns dead and the entry is freed here.
      SkinFile* file = nullptr;
      const std::string url = item->request->GetUrl();
      const bool answered = item->request->GetResponse(url.c_str(), nullptr, true, &file);
      if (item->request == nullptr) {
        SkinFile_Delete(&file);
        continue;
      }
      item->file = file;
      if (!answered) item->request->Finish();
      if (item->request == nullptr) continue;
    }
    SkinRequest* request = item->request;
    if (request->IsDone() || item->file == nullptr) {
      End(*item);
      continue;
    }
    int64_t chunk = kChunk;
    if (request->GetContentLength() >= 1)
      chunk = std::min<int64_t>(kChunk, request->GetContentLength() - request->GetBytesReceived());
    if (chunk <= 0) {
      End(*item);
      continue;
    }
    int count = 0;
    const bool more = SkinFile_Read(item->file, buffer.data(), int(chunk), &count);
    // The last bytes may come with the end.
    const bool pushed = count == 0 || request->PushBody(buffer.data(), count);
    if (item->request == nullptr) continue;
    // A body pushed to its announced length is complete now, not one pass
    // later.
    const bool complete = request->GetContentLength() >= 1 &&
                          request->GetBytesReceived() >= request->GetContentLength();
    if (!more || !pushed || complete) End(*item);
  }
  return !items_.empty();
}

}  // namespace skin
