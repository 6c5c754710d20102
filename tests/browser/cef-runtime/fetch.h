// The runtime's network layer for tests: one request made as CEF's network
// layer makes it for a page, answered by the scheme handler factory the
// back end registered (cef_register_scheme_handler_factory) and driven on
// the runtime's I/O thread as CEF drives a resource handler: create, open
// (waiting for its callback when asked to), skip of a "Range: bytes=N-"
// start N > 0, get_response_headers, then read until read answers false
// (or its callback 0); cancel instead of reading when asked to.
//
// A frame's create_urlrequest is answered by libcurl on a thread of its
// own (GET with the request's headers, no redirects followed), reported to
// the client on the I/O thread: the body in pieces as it arrives, then
// on_request_complete.
//
// Tests find cef_runtime_fetch in the loaded runtime with dlsym.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cef_runtime {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct FetchRequest {
  std::string url;
  std::string method = "GET";
  HeaderList headers;
  // A POST body, one element of bytes; none: no post data.
  std::optional<std::string> body;
  // The requesting frame: its URL, and whether it is the main frame; a
  // sub-frame's parent has `parent_url` (none: no parent). No frame at all
  // when `frame` is false.
  bool frame = true;
  std::string frame_url;
  bool main_frame = true;
  std::optional<std::string> parent_url;
  // CEF's resource type (0 main frame, 1 sub-frame, 13 XHR, ...).
  int resource_type = 0;
  int read_size = 32768;
  bool cancel_after_headers = false;
};

struct FetchAnswer {
  // False: no factory handler (CEF's own network stack would load it).
  bool handled = false;
  // The request ended with an error (open failed, cancelled by the
  // handler, a failed skip or read) instead of a response.
  bool failed = false;
  int status = 0;
  std::string mime;
  HeaderList headers;
  int64_t length = 0;
  std::string body;
  // The handler's operations and the callbacks' continuations in order,
  // each with the thread it ran on: "open@io", "open-cont@ui", ...
  std::vector<std::string> calls;
};

using FetchDone = void (*)(void* user, const FetchAnswer& answer);

}  // namespace cef_runtime

// Starts `request` on the I/O thread; `done` runs on the UI thread's loop.
// False when the runtime is not initialised.
extern "C" bool cef_runtime_fetch(const cef_runtime::FetchRequest* request, cef_runtime::FetchDone done,
                                  void* user);
