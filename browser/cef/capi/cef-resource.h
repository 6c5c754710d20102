// CEF's C interface, version 144: requests and responses as the network
// layer hands them to a scheme handler factory, their post data, the
// resource handler that answers one request, and the callbacks with which
// an asynchronous handler resumes CEF.
//
// Members this back end does not call keep their place as untyped slots.
#pragma once

#include "browser/cef/capi/cef-base.h"
#include "browser/cef/capi/cef-browser.h"
#include "browser/cef/capi/cef-string-multimap.h"
#include "browser/cef/capi/cef-task.h"

extern "C" {

enum cef_referrer_policy_t { REFERRER_POLICY_DEFAULT = 0 };
// The kinds of request the resource loader takes over; others exist.
enum cef_resource_type_t { RT_MAIN_FRAME = 0, RT_SUB_FRAME = 1, RT_XHR = 13 };
// Request flags (cef_urlrequest_flags_t).
constexpr int UR_FLAG_ALLOW_STORED_CREDENTIALS = 1 << 3;
constexpr int UR_FLAG_STOP_ON_REDIRECT = 1 << 7;

enum cef_postdataelement_type_t { PDE_TYPE_EMPTY = 0, PDE_TYPE_BYTES = 1, PDE_TYPE_FILE = 2 };

struct _cef_post_data_element_t {
  cef_base_ref_counted_t base;
  void* is_read_only;
  void* set_to_empty;
  void* set_to_file;
  void* set_to_bytes;
  cef_postdataelement_type_t(CEF_CALLBACK* get_type)(_cef_post_data_element_t* self);
  void* get_file;
  size_t(CEF_CALLBACK* get_bytes_count)(_cef_post_data_element_t* self);
  size_t(CEF_CALLBACK* get_bytes)(_cef_post_data_element_t* self, size_t size, void* bytes);
};
using cef_post_data_element_t = _cef_post_data_element_t;

struct _cef_post_data_t {
  cef_base_ref_counted_t base;
  void* is_read_only;
  void* has_excluded_elements;
  size_t(CEF_CALLBACK* get_element_count)(_cef_post_data_t* self);
  // Fills up to *count element references (one reference each) and sets
  // *count to the number filled.
  void(CEF_CALLBACK* get_elements)(_cef_post_data_t* self, size_t* count, cef_post_data_element_t** elements);
  void* remove_element;
  void* add_element;
  void* remove_elements;
};
using cef_post_data_t = _cef_post_data_t;

struct _cef_request_t {
  cef_base_ref_counted_t base;
  void* is_read_only;
  cef_string_userfree_t(CEF_CALLBACK* get_url)(_cef_request_t* self);
  void(CEF_CALLBACK* set_url)(_cef_request_t* self, const cef_string_t* url);
  cef_string_userfree_t(CEF_CALLBACK* get_method)(_cef_request_t* self);
  void* set_method;
  void(CEF_CALLBACK* set_referrer)(_cef_request_t* self, const cef_string_t* referrer_url,
                                   cef_referrer_policy_t policy);
  cef_string_userfree_t(CEF_CALLBACK* get_referrer_url)(_cef_request_t* self);
  cef_referrer_policy_t(CEF_CALLBACK* get_referrer_policy)(_cef_request_t* self);
  cef_post_data_t*(CEF_CALLBACK* get_post_data)(_cef_request_t* self);
  void* set_post_data;
  void(CEF_CALLBACK* get_header_map)(_cef_request_t* self, cef_string_multimap_t header_map);
  void* set_header_map;
  cef_string_userfree_t(CEF_CALLBACK* get_header_by_name)(_cef_request_t* self, const cef_string_t* name);
  void(CEF_CALLBACK* set_header_by_name)(_cef_request_t* self, const cef_string_t* name, const cef_string_t* value,
                                         int overwrite);
  void(CEF_CALLBACK* set)(_cef_request_t* self, const cef_string_t* url, const cef_string_t* method,
                          cef_post_data_t* post_data, cef_string_multimap_t header_map);
  int(CEF_CALLBACK* get_flags)(_cef_request_t* self);
  void(CEF_CALLBACK* set_flags)(_cef_request_t* self, int flags);
  cef_string_userfree_t(CEF_CALLBACK* get_first_party_for_cookies)(_cef_request_t* self);
  void(CEF_CALLBACK* set_first_party_for_cookies)(_cef_request_t* self, const cef_string_t* url);
  cef_resource_type_t(CEF_CALLBACK* get_resource_type)(_cef_request_t* self);
  void* get_transition_type;
  void* get_identifier;
};
using cef_request_t = _cef_request_t;

struct _cef_response_t {
  cef_base_ref_counted_t base;
  void* is_read_only;
  void* get_error;
  void* set_error;
  int(CEF_CALLBACK* get_status)(_cef_response_t* self);
  void(CEF_CALLBACK* set_status)(_cef_response_t* self, int status);
  void* get_status_text;
  void* set_status_text;
  cef_string_userfree_t(CEF_CALLBACK* get_mime_type)(_cef_response_t* self);
  void(CEF_CALLBACK* set_mime_type)(_cef_response_t* self, const cef_string_t* mime_type);
  void* get_charset;
  void* set_charset;
  void* get_header_by_name;
  void(CEF_CALLBACK* set_header_by_name)(_cef_response_t* self, const cef_string_t* name, const cef_string_t* value,
                                         int overwrite);
  void(CEF_CALLBACK* get_header_map)(_cef_response_t* self, cef_string_multimap_t header_map);
  void(CEF_CALLBACK* set_header_map)(_cef_response_t* self, cef_string_multimap_t header_map);
  cef_string_userfree_t(CEF_CALLBACK* get_url)(_cef_response_t* self);
  void* set_url;
};
using cef_response_t = _cef_response_t;

// Resumes a request that waits: cont goes on, cancel ends it with an error.
struct _cef_callback_t {
  cef_base_ref_counted_t base;
  void(CEF_CALLBACK* cont)(_cef_callback_t* self);
  void(CEF_CALLBACK* cancel)(_cef_callback_t* self);
};
using cef_callback_t = _cef_callback_t;

// bytes_skipped > 0: skipped; below 0: a net error (-328 range not
// satisfiable).
struct _cef_resource_skip_callback_t {
  cef_base_ref_counted_t base;
  void(CEF_CALLBACK* cont)(_cef_resource_skip_callback_t* self, int64_t bytes_skipped);
};
using cef_resource_skip_callback_t = _cef_resource_skip_callback_t;

// bytes_read > 0: data in the buffer of the waiting read; 0: the body
// ended; below 0: a net error.
struct _cef_resource_read_callback_t {
  cef_base_ref_counted_t base;
  void(CEF_CALLBACK* cont)(_cef_resource_read_callback_t* self, int bytes_read);
};
using cef_resource_read_callback_t = _cef_resource_read_callback_t;

// One request's answer, on CEF's I/O thread: open (at once, or later
// through the callback when *handle_request is 0 and the result 1), the
// response headers, skip (ranges) and read until read answers 0; cancel
// when CEF gives up on the request.
struct _cef_resource_handler_t {
  cef_base_ref_counted_t base;
  int(CEF_CALLBACK* open)(_cef_resource_handler_t* self, cef_request_t* request, int* handle_request,
                          cef_callback_t* callback);
  void* process_request;
  void(CEF_CALLBACK* get_response_headers)(_cef_resource_handler_t* self, cef_response_t* response,
                                           int64_t* response_length, cef_string_t* redirect_url);
  int(CEF_CALLBACK* skip)(_cef_resource_handler_t* self, int64_t bytes_to_skip, int64_t* bytes_skipped,
                          cef_resource_skip_callback_t* callback);
  int(CEF_CALLBACK* read)(_cef_resource_handler_t* self, void* data_out, int bytes_to_read, int* bytes_read,
                          cef_resource_read_callback_t* callback);
  void* read_response;
  void(CEF_CALLBACK* cancel)(_cef_resource_handler_t* self);
};
using cef_resource_handler_t = _cef_resource_handler_t;

// Asked by the network layer on the I/O thread for every request of a
// registered scheme; a null answer leaves the request to CEF.
struct _cef_scheme_handler_factory_t {
  cef_base_ref_counted_t base;
  cef_resource_handler_t*(CEF_CALLBACK* create)(_cef_scheme_handler_factory_t* self, cef_browser_t* browser,
                                                cef_frame_t* frame, const cef_string_t* scheme_name,
                                                cef_request_t* request);
};
using cef_scheme_handler_factory_t = _cef_scheme_handler_factory_t;

// A request CEF makes on behalf of the client (frame->create_urlrequest),
// reporting to the client's cef_urlrequest_client_t on the creating thread.
struct _cef_urlrequest_t {
  cef_base_ref_counted_t base;
  void* get_request;
  void* get_client;
  void* get_request_status;
  void* get_request_error;
  cef_response_t*(CEF_CALLBACK* get_response)(_cef_urlrequest_t* self);
  void* response_was_cached;
  void(CEF_CALLBACK* cancel)(_cef_urlrequest_t* self);
};
using cef_urlrequest_t = _cef_urlrequest_t;

struct _cef_urlrequest_client_t {
  cef_base_ref_counted_t base;
  void(CEF_CALLBACK* on_request_complete)(_cef_urlrequest_client_t* self, cef_urlrequest_t* request);
  void(CEF_CALLBACK* on_upload_progress)(_cef_urlrequest_client_t* self, cef_urlrequest_t* request, int64_t current,
                                         int64_t total);
  void(CEF_CALLBACK* on_download_progress)(_cef_urlrequest_client_t* self, cef_urlrequest_t* request,
                                           int64_t current, int64_t total);
  void(CEF_CALLBACK* on_download_data)(_cef_urlrequest_client_t* self, cef_urlrequest_t* request, const void* data,
                                       size_t data_length);
  int(CEF_CALLBACK* get_auth_credentials)(_cef_urlrequest_client_t* self, int is_proxy, const cef_string_t* host,
                                          int port, const cef_string_t* realm, const cef_string_t* scheme,
                                          cef_auth_callback_t* callback);
};
using cef_urlrequest_client_t = _cef_urlrequest_client_t;

// A new, empty request (one reference for the caller).
cef_request_t* cef_request_create();

// An empty or null domain registers the factory for every domain.
int cef_register_scheme_handler_factory(const cef_string_t* scheme_name, const cef_string_t* domain_name,
                                        cef_scheme_handler_factory_t* factory);

}  // extern "C"

static_assert(sizeof(cef_request_t) == 40 + 22 * 8);
static_assert(sizeof(cef_response_t) == 40 + 17 * 8);
static_assert(sizeof(cef_callback_t) == 56);
static_assert(sizeof(cef_resource_handler_t) == 96);
static_assert(sizeof(cef_scheme_handler_factory_t) == 48);
static_assert(sizeof(cef_urlrequest_t) == 96);
static_assert(sizeof(cef_urlrequest_client_t) == 80);
