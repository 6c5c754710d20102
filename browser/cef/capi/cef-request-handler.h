// CEF's C interface, version 144: the request handler and the resource
// request handler a client gives CEF for a browser's navigations and
// resource loads (Linux layouts); the request and callback they see are
// in cef-resource.h.
//
// Members this back end does not call keep their place as untyped slots.
#pragma once

#include "browser/cef/capi/cef-browser.h"
#include "browser/cef/capi/cef-resource.h"
#include "browser/cef/capi/cef-string-multimap.h"
#include "browser/cef/capi/cef-task.h"

extern "C" {

// Declared early because get_resource_request_handler below returns a pointer to this type before
// its definition.
struct _cef_resource_request_handler_t;

// Zero means cancel, so a handler with nothing to say has to return RV_CONTINUE explicitly. After
// RV_CONTINUE_ASYNC the request waits for cont or cancel on the callback it was given.
enum cef_return_value_t { RV_CANCEL = 0, RV_CONTINUE = 1, RV_CONTINUE_ASYNC = 2 };

// The values cross the library boundary as plain integers, so they must keep CEF's numbering.
enum cef_termination_status_t {
  TS_ABNORMAL_TERMINATION = 0,
  TS_PROCESS_WAS_KILLED = 1,
  TS_PROCESS_CRASHED = 2,
  TS_PROCESS_OOM = 3,
  TS_LAUNCH_FAILED = 4,
  TS_INTEGRITY_FAILURE = 5,
};

enum cef_urlrequest_status_t {
  UR_UNKNOWN = 0,
  UR_SUCCESS = 1,
  UR_IO_PENDING = 2,
  UR_CANCELED = 3,
  UR_FAILED = 4,
};

// One table per client, asked about navigations, logins, certificates and the renderer's end. It
// does not see the single steps of a resource load: those go to the table that
// get_resource_request_handler returns.
struct _cef_request_handler_t {
  cef_base_ref_counted_t base;
  void* on_before_browse;
  void* on_open_urlfrom_tab;
  // The returned pointer carries one reference that passes to CEF, so a handler the client keeps
  // needs a reference added before each return. A null result leaves the load to CEF's default
  // handling. disable_default_handling is an output.
  _cef_resource_request_handler_t*(CEF_CALLBACK* get_resource_request_handler)(
      _cef_request_handler_t* self, cef_browser_t* browser, cef_frame_t* frame, cef_request_t* request,
      int is_navigation, int is_download, const cef_string_t* request_initiator, int* disable_default_handling);
  // A non-zero result promises an answer through callback, which may come later; 0 gives up on the
  // login.
  int(CEF_CALLBACK* get_auth_credentials)(_cef_request_handler_t* self, cef_browser_t* browser,
                                          const cef_string_t* origin_url, int is_proxy, const cef_string_t* host,
                                          int port, const cef_string_t* realm, const cef_string_t* scheme,
                                          cef_auth_callback_t* callback);
  // ssl_info is untyped because its type is not declared here; it is still a counted CEF object.
  int(CEF_CALLBACK* on_certificate_error)(_cef_request_handler_t* self, cef_browser_t* browser, int cert_error,
                                          const cef_string_t* request_url, void* ssl_info,
                                          cef_callback_t* callback);
  void* on_select_client_certificate;
  void* on_render_view_ready;
  void* on_render_process_unresponsive;
  void* on_render_process_responsive;
  // error_code and error_string add detail to status.
  void(CEF_CALLBACK* on_render_process_terminated)(_cef_request_handler_t* self, cef_browser_t* browser,
                                                   cef_termination_status_t status, int error_code,
                                                   const cef_string_t* error_string);
  void* on_document_available_in_main_frame;
};
using cef_request_handler_t = _cef_request_handler_t;

// Follows one load in order: before it starts, at each redirect, and once at its end.
struct _cef_resource_request_handler_t {
  cef_base_ref_counted_t base;
  void* get_cookie_access_filter;
  cef_return_value_t(CEF_CALLBACK* on_before_resource_load)(_cef_resource_request_handler_t* self,
                                                            cef_browser_t* browser, cef_frame_t* frame,
                                                            cef_request_t* request, cef_callback_t* callback);
  void* get_resource_handler;
  // new_url is not const, unlike the other strings CEF passes in here: writing to it changes the
  // redirect's target.
  void(CEF_CALLBACK* on_resource_redirect)(_cef_resource_request_handler_t* self, cef_browser_t* browser,
                                           cef_frame_t* frame, cef_request_t* request, _cef_response_t* response,
                                           cef_string_t* new_url);
  void* on_resource_response;
  void* get_resource_response_filter;
  // The length is 64 bits wide, so a body over 2 GB does not overflow it.
  void(CEF_CALLBACK* on_resource_load_complete)(_cef_resource_request_handler_t* self, cef_browser_t* browser,
                                                cef_frame_t* frame, cef_request_t* request,
                                                _cef_response_t* response, cef_urlrequest_status_t status,
                                                int64_t received_content_length);
  void* on_protocol_execution;
};
using cef_resource_request_handler_t = _cef_resource_request_handler_t;

}  // extern "C"

static_assert(sizeof(cef_callback_t) == 56);
static_assert(sizeof(cef_request_t) == 40 + 22 * 8);
// Eleven slots after the base: 40 + 88 = 128 bytes.
static_assert(sizeof(cef_request_handler_t) == 40 + 11 * 8);
static_assert(sizeof(cef_resource_request_handler_t) == 40 + 8 * 8);
