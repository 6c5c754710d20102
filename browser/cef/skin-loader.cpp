/*
 * Serves one skin request across two threads. Open copies the URL and headers on the I/O thread
 * and posts Answer to the main thread, where GetResponse fills in status, headers and either an
 * entry or bytes in memory. CEF then asks for headers, skips and reads; entry work goes back to
 * the main thread, memory is copied directly. The members have no lock of their own, as one thread
 * waits while the other works; only cancellation can cut in, and cancel_lock_ covers it.
 */
#include "browser/cef/skin-loader.h"

#include <fmt/format.h>
#include <strings.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "browser/cef/cef-library.h"
#include "browser/cef/cef-string.h"
#include "browser/cef/handler/resource-handler.h"
#include "browser/cef/scoped-ref.h"
#include "browser/cef/ui-task.h"
#include "core/formats/mime.h"
#include "skin/app/skin-app.h"
#include "skin/content/skin-handler.h"
#include "skin/files/skin-file.h"

namespace browser::cef {
namespace {

// CEF's net error "range not satisfiable".
constexpr int64_t kErrRangeNotSatisfiable = -328;
constexpr int kDiscardPiece = 16384;

using Headers = std::vector<std::pair<std::string, std::string>>;

const std::string& ServerName() {
  static const std::string name = fmt::format("{} ({})", "Daze-Div", "0.84");
  return name;
}

// Replaces an earlier header of the same name (any case).
void SetHeader(Headers* headers, const std::string& name, const std::string& value) {
  for (auto& header : *headers) {
    if (strcasecmp(header.first.c_str(), name.c_str()) == 0) {
      header.second = value;
      return;
    }
  }
  headers->emplace_back(name, value);
}

class CEFSkinLoader final : public handler::Counted<handler::ResourceHandler>, public skin::SkinHandler {
 public:
  explicit CEFSkinLoader(bool head) : head_(head) {}
  ~CEFSkinLoader() override {
    // The last reference may go on either thread. The posted task carries just the entry's
    // pointer, as the loader is gone by then; if CEF refuses the task, the entry is closed right
    // here.
    if (file_ == nullptr) return;
    // The entry is the skin's: closed on the main thread.
    if (CefLibrary_Api().currently_on(TID_UI) ||
        !CefTask_PostToUi([file = file_]() mutable { SkinFile_Delete(&file); }))
      SkinFile_Delete(&file_);
  }

  cef_resource_handler_t* Struct() { return ResourceHandler::GetStruct(); }

  // --- resource handler, CEF's I/O thread ---
  bool Open(ScopedRefPtr<cef_request_t> request, bool& handle_request,
            ScopedRefPtr<cef_callback_t> callback) override {
    // Copied now because Answer runs later on the main thread and works from these members, not
    // from the request.
    url_ = CefString_TakeUserFree(request->get_url(request.get()));
    cef_string_multimap_t map = CefLibrary_Api().string_multimap_alloc();
    request->get_header_map(request.get(), map);
    const size_t count = CefLibrary_Api().string_multimap_size(map);
    for (size_t index = 0; index < count; ++index)
      request_headers_.emplace_back(CefStringMultimap_Entry(map, index, true),
                                    CefStringMultimap_Entry(map, index, false));
    CefLibrary_Api().string_multimap_free(map);
    handle_request = false;
    // CEF waits for the callback, which must come after Answer, since GetResponseHeaders reads
    // what Answer stored. A refused task makes Open return false, which ends the request.
    return OnMain([callback = std::move(callback)](CEFSkinLoader* self) {
      self->Answer();
      callback->cont(callback.get());
    });
  }

  void GetResponseHeaders(ScopedRefPtr<cef_response_t> response, int64_t& response_length,
                          cef_string_t*) override {
    response->set_status(response.get(), status_);
    if (!mime_.empty()) response->set_mime_type(response.get(), ScopedCefString(mime_).get());
    for (const auto& [name, value] : response_headers_)
      response->set_header_by_name(response.get(), ScopedCefString(name).get(), ScopedCefString(value).get(), 1);
    // A HEAD answer announces its full length too, though Read gives it no body.
    response_length = content_length_;
  }

  bool Skip(int64_t count, int64_t& skipped, ScopedRefPtr<cef_resource_skip_callback_t> callback) override {
    skipped = kErrRangeNotSatisfiable;
    // A refusal's status and headers reach the page; it has no body to skip.
    if (!answered_ && count > 0) {
      skipped = count;
      return true;
    }
    // An entry is only read forwards, so a target before position_ is refused. With offset 1000
    // and length 1000, position_ is 1000 and end_ 2000: a skip to 1000 is already done, one to
    // 1500 reads and drops 500 bytes, and one to 2001 fails.
    if (!answered_ || count < 0 || count > end_ || (file_ != nullptr && count < position_)) return false;
    if (file_ == nullptr || count == position_) {
      if (file_ == nullptr && bytes_.empty()) return false;
      position_ = count;
      skipped = count;
      return count > 0;
    }
    skipped = 0;
    return OnMain([count, callback = std::move(callback)](CEFSkinLoader* self) {
      callback->cont(callback.get(), self->DiscardTo(count) ? count : kErrRangeNotSatisfiable);
    });
  }

  bool Read(void* data, int size, int& bytes_read, ScopedRefPtr<cef_resource_read_callback_t> callback) override {
    bytes_read = 0;
    // Keeps the read inside the body: at position 1900 with the end at 2000, a 4096-byte buffer
    // gets at most 100 bytes.
    const int64_t wanted = std::min<int64_t>(size, end_ - position_);
    if (!answered_ || head_ || wanted <= 0) return false;
    if (file_ == nullptr) {
      const int64_t available = std::min<int64_t>(wanted, int64_t(bytes_.size()) - position_);
      if (available <= 0) return false;
      std::copy_n(bytes_.data() + position_, available, static_cast<char*>(data));
      position_ += available;
      bytes_read = int(available);
      return true;
    }
    return OnMain([data, wanted, callback = std::move(callback)](CEFSkinLoader* self) {
      // The entry is read into a buffer of its own without the lock, so Cancel never waits for
      // file reading. Only the copy into CEF's buffer is locked: it is either finished before
      // Cancel returns or not made at all.
      std::vector<char> piece(static_cast<size_t>(wanted));
      const int count = self->ReadEntry(piece.data(), int(wanted));
      {
        const std::lock_guard<std::mutex> hold(self->cancel_lock_);
        // After Cancel CEF may have freed the buffer of the waiting read.
        if (self->cancelled_) return;
        std::copy_n(piece.data(), count, static_cast<char*>(data));
      }
      callback->cont(callback.get(), count);
    });
  }

  // Only marks the request; a task already posted still runs and holds the loader, and the
  // destructor closes the entry.
  void Cancel() override {
    const std::lock_guard<std::mutex> hold(cancel_lock_);
    cancelled_ = true;
  }

  // --- content handler, main thread ---
  std::string GetRequestHeader(const char* name) override {
    for (const auto& [key, value] : request_headers_)
      if (strcasecmp(key.c_str(), name) == 0) return value;
    return {};
  }

  bool SetResponse(const char* path, int code, int64_t offset, int64_t length) override {
    status_ = code;
    position_ = offset;
    end_ = offset + length;
    content_length_ = length;
    SetHeader(&response_headers_, "Server", ServerName());
    // The path decides the type only while no Content-Type has been set; one set later still
    // replaces it.
    if (code >= 100 && code <= 399 && mime_.empty() && path != nullptr) {
      const core::Mime::MediaType& type = core::Mime::Find(path);
      mime_ = fmt::format("{}/{}", type.type, type.subtype);
    }
    // No entry is opened for a HEAD request: its body is never read.
    return code >= 200 && code <= 299 && !head_;
  }

  void SetResponseHeader(const char* name, const char* value) override {
    const std::string text = value != nullptr ? value : "";
    // Kept apart from the other headers because GetResponseHeaders hands the type to CEF through
    // set_mime_type.
    if (strncasecmp(name, "Content-Type", 12) == 0) {
      mime_ = text;
    } else {
      SetHeader(&response_headers_, name, text);
    }
  }

  void MoveDataStore(std::string bytes) override {
    bytes_ = std::move(bytes);
    position_ = 0;
  }

 private:
  // Runs `work` on the main thread, holding a reference of its own until
  // the task is gone (run or dropped); false when CEF refused the task.
  template <typename Work>
  bool OnMain(Work work) {
    struct Job {
      ScopedRefPtr<cef_resource_handler_t> self;
      Work work;
    };
    // Shared because std::function needs a copyable callable, while the job's reference holders
    // can only be moved. `self` is declared first and so released last, after the work and its
    // captured callback.
    auto job = std::make_shared<Job>(Job{ScopedRefPtr<cef_resource_handler_t>::Share(Struct()), std::move(work)});
    return CefTask_PostToUi([this, job] { job->work(this); });
  }

  void Answer() {
    const std::string dev = SkinApp_GetDevServer();
    // Set before the content handler answers, so a refusal carries it as well.
    if (!dev.empty()) SetHeader(&response_headers_, "Access-Control-Allow-Origin", dev);
    answered_ = GetResponse(url_.c_str(), nullptr, false, &file_);
    if (!answered_) end_ = position_;
  }

  // Reads the next bytes of the entry (at most `size`); 0 at its end.
  int ReadEntry(char* buffer, int size) {
    int count = 0;
    // A successful read of zero bytes is tried again; only a failed read with no bytes counts as
    // the end.
    while (count == 0 && SkinFile_Read(file_, buffer, size, &count)) {
    }
    if (count <= 0) {
      // The entry ended before the announced length: pulling end_ in makes later reads return at
      // once without another task.
      end_ = position_;
      return 0;
    }
    position_ += count;
    return count;
  }

  bool DiscardTo(int64_t target) {
    char piece[kDiscardPiece];
    // Drops the bytes in pieces: 40000 bytes go as 16384, 16384 and 7232.
    while (position_ < target)
      if (ReadEntry(piece, int(std::min<int64_t>(target - position_, kDiscardPiece))) == 0) return false;
    return true;
  }

  const bool head_;
  std::string url_;
  Headers request_headers_;
  int status_ = 0;
  std::string mime_;
  Headers response_headers_;
  bool answered_ = false;
  SkinFile* file_ = nullptr;
  std::string bytes_;
  // The byte of the entry (or the data store) delivered next, and the end
  // of the body (the response length after the body's start).
  int64_t position_ = 0;
  int64_t end_ = 0;
  // The length announced to CEF, separate from end_, which can shrink while the entry is read.
  int64_t content_length_ = 0;
  std::mutex cancel_lock_;
  bool cancelled_ = false;
};

bool IsMethod(const std::string& method, const char* name) { return method == name; }

}  // namespace

// The URL argument is not needed, as Open takes the URL from the request CEF passes it.
cef_resource_handler_t* SkinLoaderStart(const std::string&, cef_request_t* request) {
  const std::string method = CefString_TakeUserFree(request->get_method(request));
  if (!IsMethod(method, "GET") && !IsMethod(method, "HEAD") && !IsMethod(method, "POST")) return nullptr;
  return (new CEFSkinLoader(IsMethod(method, "HEAD")))->Struct();
}

}  // namespace browser::cef
