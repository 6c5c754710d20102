// The script interface over HTTP under CEF: requests of skin pages to the
// content address under "/instances/" create, invoke, test and release
// native script objects without leaving the process.
//
//   POST instances/[?...]      create from a JSON body ("typename",
//                              "window", "instanceId"): 201, the id
//   POST instances/<id>[?...]  invoke with the JSON body: 200, JSON
//   GET  instances/<window>?b=<class>&c=<id>   create without a body
//   HEAD instances/<id>        has instance: 204 or 404
//   DELETE instances/<id>      release: 204 or 404
// Every answer carries "Access-Control-Allow-Origin: *". A request whose
// "Origin" is neither the content address's nor the developer server's is
// answered 403; a create for a window id that names no open window, a
// failed create or a failed invoke cancels the request.
//
// The handler runs on CEF's I/O thread; every script-object operation runs
// on the main thread, the request waiting in Open until it is done.
#pragma once

#include <string>

#include "browser/cef/capi/cef-resource.h"

namespace browser::cef {

// A handler for `request` to `url` (whose path begins with "/instances/")
// with one reference for CEF, or null when the method is not one of the
// above or a POST has no usable body (one element of 1 to 2^31-1 bytes; a
// create body must parse): CEF then handles the request itself.
cef_resource_handler_t* CEFInteropStart(const std::string& url, cef_request_t* request);

}  // namespace browser::cef
