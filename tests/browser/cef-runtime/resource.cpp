// The runtime's network layer: the registered scheme handler factories,
// requests, responses, post data and frames as CEF hands them to a factory,
// and the driver that runs one request through a resource handler on the
// I/O thread (fetch.h).
#include <curl/curl.h>
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/browser/cef-runtime/fetch.h"
#include "tests/browser/cef-runtime/objects.h"
#include "tests/browser/cef-runtime/runtime.h"

namespace cef_runtime {
namespace {

// Plays the network side of CEF in two ways. cef_runtime_fetch takes a request on the UI thread
// and starts a Fetch, which walks a scheme handler through create, open, skip, headers and read on
// the I/O thread and hands the answer back on the UI thread. A frame's create_urlrequest instead
// runs a libcurl transfer on a thread of its own and posts the data and the completion to the I/O
// thread. The factory registry and the list of transfer threads are shared and have a lock each.
// References follow CEF's rule: an object passed as an argument brings one for the callee.
std::string ThreadName() {
  if (cef_currently_on(TID_UI)) return "ui";
  if (cef_currently_on(TID_IO)) return "io";
  return "other";
}

void RequireIo(const char* function) {
  if (!cef_currently_on(TID_IO)) {
    std::fprintf(stderr, "CEF runtime: %s called off the I/O thread\n", function);
    // Recorded before the abort, so the log still tells why the process ended.
    Record(std::string("stop ") + function + " called off the I/O thread");
    std::abort();
  }
}

std::string MapEntry(cef_string_multimap_t map, size_t index, bool key) {
  // Starts zeroed, since the multimap call first clears what the string holds. The copy it then
  // gets belongs to this function and is freed below.
  cef_string_t text{};
  if (key) {
    cef_string_multimap_key(map, index, &text);
  } else {
    cef_string_multimap_value(map, index, &text);
  }
  std::string result = ToUtf8(&text);
  cef_string_utf16_clear(&text);
  return result;
}

void AppendAll(cef_string_multimap_t map, const HeaderList& headers) {
  for (const auto& [name, value] : headers) {
    const std::u16string key = ToUtf16(name);
    const std::u16string text = ToUtf16(value);
    // Borrowed views without a destructor. They are enough because the multimap copies the text
    // while it appends. Entries are added to what the map already holds.
    const cef_string_t key_string{const_cast<char16_t*>(key.data()), key.size(), nullptr};
    const cef_string_t value_string{const_cast<char16_t*>(text.data()), text.size(), nullptr};
    cef_string_multimap_append(map, &key_string, &value_string);
  }
}

// --- post data ---
struct Element {
  Part<cef_post_data_element_t> part;
  std::atomic<int> references{1};
  std::string bytes;
  Element() {
    FillBase(&part, this);
    part.c.get_type = [](cef_post_data_element_t*) { return PDE_TYPE_BYTES; };
    part.c.get_bytes_count = [](cef_post_data_element_t* self) { return OwnerOf<cef_post_data_element_t, Element>(self)->bytes.size(); };
    part.c.get_bytes = [](cef_post_data_element_t* self, size_t size, void* out) {
      const std::string& bytes = OwnerOf<cef_post_data_element_t, Element>(self)->bytes;
      // Copies no more than the caller has room for: with size 4 and 10 bytes stored, 4 are copied
      // and returned. There is no read position, so the next call starts at the first byte again.
      const size_t count = std::min(size, bytes.size());
      std::memcpy(out, bytes.data(), count);
      return count;
    };
  }
};

struct PostData {
  Part<cef_post_data_t> part;
  std::atomic<int> references{1};
  // Created with the post data and owned through its first reference, which the destructor drops.
  Element* element = new Element;
  PostData() {
    FillBase(&part, this);
    part.c.get_element_count = [](cef_post_data_t*) { return size_t(1); };
    part.c.get_elements = [](cef_post_data_t* self, size_t* count, cef_post_data_element_t** elements) {
      // On entry the count is the room in the caller's array, on return the number of elements
      // filled in. With no room nothing is written.
      if (*count < 1) return;
      *count = 1;
      elements[0] = Share(&OwnerOf<cef_post_data_t, PostData>(self)->element->part.c);
    };
  }
  ~PostData() { Drop(&element->part.c); }
};

// --- request ---
struct Request {
  Part<cef_request_t> part;
  std::atomic<int> references{1};
  std::string url;
  std::string method;
  HeaderList headers;
  PostData* post = nullptr;
  std::string referrer;
  std::string first_party;
  int flags = 0;
  int resource_type = 0;
  Request() {
    FillBase(&part, this);
    // Replaces the whole request. The headers must be a valid map, as its size is read without a
    // null check; the post data may be null.
    part.c.set = [](cef_request_t* self, const cef_string_t* url, const cef_string_t* method, cef_post_data_t* post,
                    cef_string_multimap_t headers) {
      Request* request = OwnerOf<cef_request_t, Request>(self);
      request->url = ToUtf8(url);
      request->method = ToUtf8(method);
      if (request->post != nullptr) Drop(&request->post->part.c);
      // Keeps the reference that came with the argument, so there is no Share here. The cast
      // requires post data made by this runtime.
      request->post = post != nullptr ? OwnerOf<cef_post_data_t, PostData>(post) : nullptr;
      request->headers.clear();
      for (size_t index = 0; index < cef_string_multimap_size(headers); ++index)
        request->headers.emplace_back(MapEntry(headers, index, true), MapEntry(headers, index, false));
    };
    part.c.set_referrer = [](cef_request_t* self, const cef_string_t* url, cef_referrer_policy_t) {
      OwnerOf<cef_request_t, Request>(self)->referrer = ToUtf8(url);
    };
    part.c.get_referrer_url = [](cef_request_t* self) {
      return UserFree(OwnerOf<cef_request_t, Request>(self)->referrer);
    };
    part.c.get_referrer_policy = [](cef_request_t*) { return REFERRER_POLICY_DEFAULT; };
    part.c.get_flags = [](cef_request_t* self) { return OwnerOf<cef_request_t, Request>(self)->flags; };
    part.c.set_flags = [](cef_request_t* self, int flags) { OwnerOf<cef_request_t, Request>(self)->flags = flags; };
    part.c.get_first_party_for_cookies = [](cef_request_t* self) {
      return UserFree(OwnerOf<cef_request_t, Request>(self)->first_party);
    };
    part.c.set_first_party_for_cookies = [](cef_request_t* self, const cef_string_t* url) {
      OwnerOf<cef_request_t, Request>(self)->first_party = ToUtf8(url);
    };
    part.c.get_resource_type = [](cef_request_t* self) {
      return static_cast<cef_resource_type_t>(OwnerOf<cef_request_t, Request>(self)->resource_type);
    };
    part.c.get_url = [](cef_request_t* self) { return UserFree(OwnerOf<cef_request_t, Request>(self)->url); };
    part.c.get_method = [](cef_request_t* self) { return UserFree(OwnerOf<cef_request_t, Request>(self)->method); };
    part.c.get_post_data = [](cef_request_t* self) {
      PostData* post = OwnerOf<cef_request_t, Request>(self)->post;
      return post != nullptr ? Share(&post->part.c) : nullptr;
    };
    part.c.get_header_map = [](cef_request_t* self, cef_string_multimap_t map) {
      AppendAll(map, OwnerOf<cef_request_t, Request>(self)->headers);
    };
    part.c.get_header_by_name = [](cef_request_t* self, const cef_string_t* name) -> cef_string_userfree_t {
      const std::string wanted = ToUtf8(name);
      // Header names match in any case, and the first match wins when a name occurs twice. No
      // match gives null rather than an empty string.
      for (const auto& [key, value] : OwnerOf<cef_request_t, Request>(self)->headers)
        if (g_ascii_strcasecmp(key.c_str(), wanted.c_str()) == 0) return UserFree(value);
      return nullptr;
    };
  }
  ~Request() {
    if (post != nullptr) Drop(&post->part.c);
  }
};

// --- response: written only on the I/O thread, while headers are asked ---
struct Response {
  Part<cef_response_t> part;
  std::atomic<int> references{1};
  int status = 200;
  std::string mime;
  HeaderList headers;
  std::string url;
  Response() {
    FillBase(&part, this);
    part.c.get_status = [](cef_response_t* self) { return OwnerOf<cef_response_t, Response>(self)->status; };
    part.c.get_url = [](cef_response_t* self) { return UserFree(OwnerOf<cef_response_t, Response>(self)->url); };
    part.c.get_header_map = [](cef_response_t* self, cef_string_multimap_t map) {
      AppendAll(map, OwnerOf<cef_response_t, Response>(self)->headers);
    };
    part.c.set_header_map = [](cef_response_t* self, cef_string_multimap_t map) {
      RequireIo("response set_header_map");
      HeaderList& headers = OwnerOf<cef_response_t, Response>(self)->headers;
      // The map replaces the earlier headers instead of adding to them.
      headers.clear();
      for (size_t index = 0; index < cef_string_multimap_size(map); ++index)
        headers.emplace_back(MapEntry(map, index, true), MapEntry(map, index, false));
    };
    part.c.set_status = [](cef_response_t* self, int status) {
      RequireIo("response set_status");
      OwnerOf<cef_response_t, Response>(self)->status = status;
    };
    part.c.get_mime_type = [](cef_response_t* self) { return UserFree(OwnerOf<cef_response_t, Response>(self)->mime); };
    part.c.set_mime_type = [](cef_response_t* self, const cef_string_t* mime) {
      RequireIo("response set_mime_type");
      OwnerOf<cef_response_t, Response>(self)->mime = ToUtf8(mime);
    };
    part.c.set_header_by_name = [](cef_response_t* self, const cef_string_t* name, const cef_string_t* value,
                                   int overwrite) {
      RequireIo("response set_header_by_name");
      HeaderList& headers = OwnerOf<cef_response_t, Response>(self)->headers;
      const std::string key = ToUtf8(name);
      // With overwrite, the first header of that name changes in place and keeps its position.
      // Without it the header is appended even if the name exists, so setting Set-Cookie twice
      // leaves two entries.
      for (auto& header : headers)
        if (overwrite && g_ascii_strcasecmp(header.first.c_str(), key.c_str()) == 0) {
          header.second = ToUtf8(value);
          return;
        }
      headers.emplace_back(key, ToUtf8(value));
    };
  }
};

// Declared ahead because the frame's callback below needs it before UrlRequest is defined.
cef_urlrequest_t* UrlRequest_Start(cef_request_t* request, cef_urlrequest_client_t* client);

// --- frames ---
struct Frame {
  Part<cef_frame_t> part;
  std::atomic<int> references{1};
  std::string url;
  bool main = true;
  // Owned: the reference is dropped in the destructor, which may in turn release that frame's own
  // parent.
  Frame* parent = nullptr;
  Frame() {
    FillBase(&part, this);
    part.c.is_main = [](cef_frame_t* self) { return OwnerOf<cef_frame_t, Frame>(self)->main ? 1 : 0; };
    part.c.get_url = [](cef_frame_t* self) { return UserFree(OwnerOf<cef_frame_t, Frame>(self)->url); };
    part.c.create_urlrequest = [](cef_frame_t*, cef_request_t* request, cef_urlrequest_client_t* client) {
      return UrlRequest_Start(request, client);
    };
    part.c.get_parent = [](cef_frame_t* self) -> cef_frame_t* {
      Frame* parent = OwnerOf<cef_frame_t, Frame>(self)->parent;
      return parent != nullptr ? Share(&parent->part.c) : nullptr;
    };
  }
  ~Frame() {
    if (parent != nullptr) Drop(&parent->part.c);
  }
};

// --- URL requests, answered by libcurl ---
struct UrlRequest {
  Part<cef_urlrequest_t> part;
  std::atomic<int> references{1};
  cef_urlrequest_client_t* client = nullptr;  // held until complete
  Response* response = new Response;
  // Atomic because the client sets it while the transfer's thread reads it.
  std::atomic<bool> cancelled{false};
  // Makes Answer work once, although it is called for each body piece and again at the end.
  bool answered = false;
  CURL* curl_handle = nullptr;  // the transfer's, while it runs
  UrlRequest() {
    FillBase(&part, this);
    part.c.get_response = [](cef_urlrequest_t* self) {
      return Share(&OwnerOf<cef_urlrequest_t, UrlRequest>(self)->response->part.c);
    };
    // Just sets a flag. The transfer sees it at its next body piece, and on_request_complete still
    // follows.
    part.c.cancel = [](cef_urlrequest_t* self) { OwnerOf<cef_urlrequest_t, UrlRequest>(self)->cancelled = true; };
  }
  ~UrlRequest() { Drop(&response->part.c); }
};

// Threads stay in this list after their transfer ends, until JoinUrlRequests takes them out.
struct Transfers {
  std::mutex lock;
  std::vector<std::thread> threads;
};
Transfers& RunningTransfers() {
  static Transfers transfers;
  return transfers;
}

// libcurl calls this with one header line at a time. It has to return the full byte count, also
// for ignored lines, because another value makes libcurl abort the transfer.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* request = static_cast<UrlRequest*>(user);
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // A status line starts a new head, so headers of an earlier one, such as an interim 100
  // response, are thrown away.
  if (line.starts_with("HTTP/")) {
    request->response->headers.clear();
    return size * count;
  }
  const size_t colon = line.find(':');
  // The blank line that ends the head has no colon and lands here.
  if (colon == std::string::npos) return size * count;
  std::string value = line.substr(colon + 1);
  // "Content-Type: text/html" leaves " text/html" after the colon, and this removes the leading
  // space. A value of spaces alone becomes empty.
  value.erase(0, value.find_first_not_of(' '));
  request->response->headers.emplace_back(line.substr(0, colon), value);
  return size * count;
}

// The status, media type and URL, once the head is complete.
void Answer(UrlRequest* request, CURL* curl) {
  // The first body piece gets here before its data is posted. A response without a body gets here
  // after the transfer.
  if (request->answered) return;
  request->answered = true;
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  request->response->status = int(status);
  char* url = nullptr;
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url);
  request->response->url = url != nullptr ? url : "";
  // "text/html; charset=utf-8" gives "text/html". Without a semicolon the whole value is taken.
  for (const auto& [name, value] : request->response->headers)
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) request->response->mime = value.substr(0, value.find(';'));
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* request = static_cast<UrlRequest*>(user);
  // Returning 0 for a piece that has bytes makes libcurl stop the transfer with a write error.
  if (request->cancelled) return 0;
  Answer(request, request->curl_handle);
  // libcurl's buffer is valid only during this call, and the client reads the data later on the
  // I/O thread, so the piece is copied.
  auto piece = std::make_shared<std::string>(data, size * count);
  // Needs no reference of its own for the request: the transfer's is dropped in the completion
  // task, which is queued after the last piece.
  OnIo([request, piece] {
    cef_urlrequest_client_t* client = request->client;
    client->on_download_data(client, Share(&request->part.c), piece->data(), piece->size());
  });
  return size * count;
}

cef_urlrequest_t* UrlRequest_Start(cef_request_t* request, cef_urlrequest_client_t* client) {
  auto* object = new UrlRequest;
  // Counts the client as held until the completion task gives it back.
  ++HeldReferences();
  object->client = client;
  Request* source = OwnerOf<cef_request_t, Request>(request);
  Record("urlrequest " + source->method + " " + source->url + " flags=" + std::to_string(source->flags) +
         " first_party=" + source->first_party);
  // Copied before the drop below, which may delete the request. The thread works on these copies.
  const std::string url = source->url;
  const HeaderList headers = source->headers;
  Drop(request);
  // The object now has two references, one for the caller and one for the transfer, so the caller
  // may let go while the transfer still runs.
  Share(&object->part.c);  // the transfer's
  const std::lock_guard<std::mutex> hold(RunningTransfers().lock);
  RunningTransfers().threads.emplace_back([object, url, headers] {
    CURL* curl = curl_easy_init();
    // OnBody gets no handle from libcurl, so it finds it here.
    object->curl_handle = curl;
    curl_slist* list = nullptr;
    // Builds lines such as "Range: bytes=0-99". The list copies each string but must itself last
    // until the transfer is over.
    for (const auto& [name, value] : headers) list = curl_slist_append(list, (name + ": " + value).c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    // Matches any host, so proxy settings from the environment are not used.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, object);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, object);
    curl_easy_perform(curl);
    // Fills in the status and URL when no body piece came, as with an empty response. Must run
    // before the handle is cleaned up.
    Answer(object, curl);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    // Queued after the body pieces, so the client sees the completion last.
    OnIo([object] {
      cef_urlrequest_client_t* client = object->client;
      client->on_request_complete(client, Share(&object->part.c));
      // Cleared before the client is dropped, so the object does not keep a pointer to a client
      // that may be gone.
      object->client = nullptr;
      --HeldReferences();
      Drop(client);
      Drop(&object->part.c);
    });
  });
  return &object->part.c;
}

// --- the factories CEF holds, by scheme ---
struct Factories {
  std::mutex lock;
  std::map<std::string, cef_scheme_handler_factory_t*> by_scheme;
};
Factories& Registry() {
  static Factories factories;
  return factories;
}

cef_scheme_handler_factory_t* FactoryFor(const std::string& scheme) {
  Factories& factories = Registry();
  const std::lock_guard<std::mutex> hold(factories.lock);
  const auto found = factories.by_scheme.find(scheme);
  // The reference is added under the lock. Otherwise another thread could clear the registry and
  // delete the factory before the caller uses it. The caller has to drop it.
  return found != factories.by_scheme.end() ? Share(found->second) : nullptr;
}

// --- one request through a resource handler ---
class Fetch;

struct OpenCallback {
  Part<cef_callback_t> part;
  std::atomic<int> references{1};
  // A plain pointer without ownership. The fetch deletes itself when it is done, so the callback
  // must be used before that.
  Fetch* fetch;
  explicit OpenCallback(Fetch* owner);
};
struct SkipCallback {
  Part<cef_resource_skip_callback_t> part;
  std::atomic<int> references{1};
  Fetch* fetch;
  explicit SkipCallback(Fetch* owner);
};
struct ReadCallback {
  Part<cef_resource_read_callback_t> part;
  std::atomic<int> references{1};
  Fetch* fetch;
  explicit ReadCallback(Fetch* owner);
};

// One request from start to answer. Each step either starts the next, waits for a handler callback
// or ends in Finish, which leads to the delete. After a call to Finish or Fail a step must return
// at once and touch no member, as the object may be gone already.
class Fetch {
 public:
  Fetch(const FetchRequest& spec, FetchDone done, void* user) : spec_(spec), done_(done), user_(user) {}

  void Start() {
    const size_t colon = spec_.url.find(':');
    const std::string scheme = colon == std::string::npos ? "" : spec_.url.substr(0, colon);
    cef_scheme_handler_factory_t* factory = FactoryFor(scheme);
    if (factory == nullptr) return Finish();
    request_ = new Request;
    request_->url = spec_.url;
    request_->method = spec_.method;
    request_->headers = spec_.headers;
    request_->resource_type = spec_.resource_type;
    if (spec_.body) {
      request_->post = new PostData;
      request_->post->element->bytes = *spec_.body;
    }
    Frame* frame = nullptr;
    if (spec_.frame) {
      frame = new Frame;
      frame->url = spec_.frame_url;
      frame->main = spec_.main_frame;
      if (spec_.parent_url) {
        frame->parent = new Frame;
        frame->parent->url = *spec_.parent_url;
      }
    }
    const std::u16string scheme_text = ToUtf16(scheme);
    const cef_string_t scheme_name{const_cast<char16_t*>(scheme_text.data()), scheme_text.size(), nullptr};
    Call("create");
    // The browser is null. The frame's first reference goes to the factory, while the request is
    // shared because the fetch still needs it for open.
    handler_ = factory->create(factory, nullptr, frame != nullptr ? &frame->part.c : nullptr, &scheme_name,
                               Share(&request_->part.c));
    Drop(factory);
    // A factory may decline. The fetch then ends without being marked as handled or failed.
    if (handler_ == nullptr) return Finish();
    ++HeldReferences();
    answer_.handled = true;
    int handle = 0;
    Call("open");
    auto* callback = new OpenCallback(this);
    const int opened = handler_->open(handler_, Share(&request_->part.c), &handle, &callback->part.c);
    // A result of 0 refuses the request. Otherwise a nonzero handle means go on now, and a zero
    // handle means the handler will use the callback later.
    if (opened == 0) return Fail();
    if (handle != 0) SkipRange();
  }

  void OpenContinued(bool go_on) {
    // Noted before the hop to the I/O thread, so the entry names the thread the handler called
    // from, for example "open-cont@other".
    Call(go_on ? "open-cont" : "open-cancel");
    OnIo([this, go_on] { go_on ? SkipRange() : Fail(); });
  }
  void SkipContinued(int64_t skipped) {
    Call("skip-cont " + std::to_string(skipped));
    OnIo([this, skipped] { skipped > 0 ? Headers() : Fail(); });
  }
  void ReadContinued(int count) {
    Call("read-cont " + std::to_string(count));
    OnIo([this, count] {
      if (count < 0) return Fail();
      if (count == 0) return Finish();
      // The handler wrote into buffer_ after read had returned, so the buffer must not be resized
      // or reused while a read is waiting.
      body_.append(buffer_.data(), size_t(count));
      ReadNext();
    });
  }

 private:
  void Call(const std::string& what) { answer_.calls.push_back(what + "@" + ThreadName()); }

  int64_t RangeStart() const {
    for (const auto& [name, value] : spec_.headers) {
      // Other headers are passed over, and so is a range in a unit other than bytes.
      if (g_ascii_strcasecmp(name.c_str(), "Range") != 0 || !g_str_has_prefix(value.c_str(), "bytes=")) continue;
      const char* digits = value.c_str() + 6;
      // A suffix range such as "bytes=-200" has no start and counts as 0. For "bytes=500-999" the
      // digits begin after the 6 characters of the prefix and the result is 500; the end is not
      // used.
      if (!g_ascii_isdigit(*digits)) return 0;
      return g_ascii_strtoll(digits, nullptr, 10);
    }
    return 0;
  }

  void SkipRange() {
    const int64_t start = RangeStart();
    // A start of 0 needs no skip, so the handler's skip is not called.
    if (start <= 0) return Headers();
    int64_t skipped = 0;
    Call("skip " + std::to_string(start));
    auto* callback = new SkipCallback(this);
    const int result = handler_->skip(handler_, start, &skipped, &callback->part.c);
    if (result != 0 && skipped == 0) return;  // waits for the callback
    // A result of 0 or a negative count is a failure. A positive count goes on to the headers even
    // if it is less than was asked for.
    if (result == 0 || skipped <= 0) return Fail();
    Headers();
  }

  void Headers() {
    auto* response = new Response;
    // Stays -1 if the handler gives no length.
    int64_t length = -1;
    cef_string_t redirect{};
    Call("get_response_headers");
    handler_->get_response_headers(handler_, Share(&response->part.c), &length, &redirect);
    // The redirect is freed and not followed.
    cef_string_utf16_clear(&redirect);
    answer_.status = response->status;
    answer_.mime = response->mime;
    answer_.headers = response->headers;
    answer_.length = length;
    // The answer has its own copies by now, so this may delete the response.
    Drop(&response->part.c);
    // Ends here without a read, so the body in the answer stays empty.
    if (spec_.cancel_after_headers) {
      Call("cancel");
      handler_->cancel(handler_);
      return Finish();
    }
    ReadNext();
  }

  void ReadNext() {
    // Set to the full size before each read, since the handler writes straight into it.
    buffer_.assign(size_t(spec_.read_size), '\0');
    int count = 0;
    Call("read");
    auto* callback = new ReadCallback(this);
    const int more = handler_->read(handler_, buffer_.data(), spec_.read_size, &count, &callback->part.c);
    // 0 means no more data and is checked before the count. A handler that gives 4, 4 and 2 bytes
    // is thus read a fourth time to learn of the end.
    if (more == 0) return Finish();
    if (count == 0) return;  // waits for the callback
    if (count < 0) return Fail();
    body_.append(buffer_.data(), size_t(count));
    // Posted rather than called, so a long body does not deepen the stack and other I/O work can
    // run between reads.
    OnIo([this] { ReadNext(); });
  }

  void Fail() {
    // A failure still goes through Finish, so the caller gets its answer, with the body read so
    // far.
    answer_.failed = true;
    Finish();
  }

  void Finish() {
    // Also reached before a handler exists, so both pointers may be null. The handler is released
    // here, before the answer is posted to the UI thread.
    if (handler_ != nullptr) {
      --HeldReferences();
      Drop(handler_);
      handler_ = nullptr;
    }
    if (request_ != nullptr) Drop(&request_->part.c);
    request_ = nullptr;
    answer_.body = body_;
    Record("fetch " + spec_.url + " handled=" + std::to_string(answer_.handled) +
           " status=" + std::to_string(answer_.status) + " failed=" + std::to_string(answer_.failed));
    OnUi([this] {
      done_(user_, answer_);
      // The last step: the answer passed to done_ is a member, so deleting comes after the call.
      delete this;
    });
  }

  const FetchRequest spec_;
  FetchDone done_;
  void* user_;
  Request* request_ = nullptr;
  cef_resource_handler_t* handler_ = nullptr;
  std::string buffer_;
  std::string body_;
  FetchAnswer answer_;
};

// The three constructors stand here because their callbacks call methods of Fetch, which must be
// complete by then.
OpenCallback::OpenCallback(Fetch* owner) : fetch(owner) {
  FillBase(&part, this);
  part.c.cont = [](cef_callback_t* self) { OwnerOf<cef_callback_t, OpenCallback>(self)->fetch->OpenContinued(true); };
  part.c.cancel = [](cef_callback_t* self) {
    OwnerOf<cef_callback_t, OpenCallback>(self)->fetch->OpenContinued(false);
  };
}
SkipCallback::SkipCallback(Fetch* owner) : fetch(owner) {
  FillBase(&part, this);
  part.c.cont = [](cef_resource_skip_callback_t* self, int64_t skipped) {
    OwnerOf<cef_resource_skip_callback_t, SkipCallback>(self)->fetch->SkipContinued(skipped);
  };
}
ReadCallback::ReadCallback(Fetch* owner) : fetch(owner) {
  FillBase(&part, this);
  part.c.cont = [](cef_resource_read_callback_t* self, int count) {
    OwnerOf<cef_resource_read_callback_t, ReadCallback>(self)->fetch->ReadContinued(count);
  };
}

}  // namespace

// --- running work on the I/O thread through the runtime's own queue ---
namespace {
// Wraps a function as a CEF task. It starts with one reference, which goes to cef_post_task, so
// OnIo and OnUi drop nothing.
struct FunctionTask {
  Part<cef_task_t> part;
  std::atomic<int> references{1};
  std::function<void()> work;
  FunctionTask() {
    FillBase(&part, this);
    part.c.execute = [](cef_task_t* self) { OwnerOf<cef_task_t, FunctionTask>(self)->work(); };
  }
};
}  // namespace

void OnIo(std::function<void()> work) {
  auto* task = new FunctionTask;
  task->work = std::move(work);
  cef_post_task(TID_IO, &task->part.c);
}

void OnUi(std::function<void()> work) {
  auto* task = new FunctionTask;
  task->work = std::move(work);
  cef_post_task(TID_UI, &task->part.c);
}


void JoinUrlRequests() {
  std::vector<std::thread> threads;
  {
    const std::lock_guard<std::mutex> hold(RunningTransfers().lock);
    // Takes the threads out under the lock and joins them without it, so a transfer can be started
    // meanwhile without blocking. Such a later one is not joined by this call.
    threads.swap(RunningTransfers().threads);
  }
  for (std::thread& thread : threads) thread.join();
}

void ReleaseSchemeHandlerFactories() {
  Factories& factories = Registry();
  const std::lock_guard<std::mutex> hold(factories.lock);
  for (auto& [scheme, factory] : factories.by_scheme) {
    --HeldReferences();
    Drop(factory);
  }
  // The pointers in the map have lost their references by now, so they are removed under the same
  // lock.
  factories.by_scheme.clear();
}

}  // namespace cef_runtime

using namespace cef_runtime;

extern "C" {

int cef_register_scheme_handler_factory(const cef_string_t* scheme_name, const cef_string_t* domain_name,
                                        cef_scheme_handler_factory_t* factory) {
  const std::string scheme = ToUtf8(scheme_name);
  // The domain is recorded but takes no part in the lookup: factories are kept by scheme alone.
  const std::string domain = ToUtf8(domain_name);
  Record("cef_register_scheme_handler_factory " + scheme + " domain=" + domain);
  Factories& factories = Registry();
  const std::lock_guard<std::mutex> hold(factories.lock);
  // Refused after it was recorded, so the log shows the attempt as well.
  if (factory == nullptr || scheme.empty()) return 0;
  ++HeldReferences();
  auto [found, added] = factories.by_scheme.emplace(scheme, Share(factory));
  if (!added) {
    --HeldReferences();
    Drop(found->second);
    found->second = Share(factory);
  }
  return 1;
}

// The first reference belongs to the caller.
cef_request_t* cef_request_create() { return &(new Request)->part.c; }

int cef_clear_scheme_handler_factories() {
  RequireUi("cef_clear_scheme_handler_factories");
  Record("cef_clear_scheme_handler_factories");
  ReleaseSchemeHandlerFactories();
  return 1;
}

}  // extern "C"

bool cef_runtime_fetch(const FetchRequest* request, FetchDone done, void* user) {
  // Off the UI thread nothing is started and done is not called, so the caller must check the
  // result.
  if (!cef_currently_on(TID_UI)) return false;
  // Takes a copy of the request and deletes itself after calling done, so there is nothing to free
  // here.
  auto* fetch = new Fetch(*request, done, user);
  OnIo([fetch] { fetch->Start(); });
  return true;
}
