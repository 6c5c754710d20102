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

extern "C" {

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
  void* set_url;
  cef_string_userfree_t(CEF_CALLBACK* get_method)(_cef_request_t* self);
  void* set_method;
  void* set_referrer;
  void* get_referrer_url;
  void* get_referrer_policy;
  cef_post_data_t*(CEF_CALLBACK* get_post_data)(_cef_request_t* self);
  void* set_post_data;
  void(CEF_CALLBACK* get_header_map)(_cef_request_t* self, cef_string_multimap_t header_map);
  void* set_header_map;
  cef_string_userfree_t(CEF_CALLBACK* get_header_by_name)(_cef_request_t* self, const cef_string_t* name);
  void* set_header_by_name;
  void* set;
  void* get_flags;
  void* set_flags;
  void* get_first_party_for_cookies;
  void* set_first_party_for_cookies;
  void* get_resource_type;
  void* get_transition_type;
  void* get_identifier;
};
using cef_request_t = _cef_request_t;

struct _cef_response_t {
  cef_base_ref_counted_t base;
  void* is_read_only;
  void* get_error;
  void* set_error;
  void* get_status;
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
  void* get_header_map;
  void* set_header_map;
  void* get_url;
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

// An empty or null domain registers the factory for every domain.
int cef_register_scheme_handler_factory(const cef_string_t* scheme_name, const cef_string_t* domain_name,
                                        cef_scheme_handler_factory_t* factory);

}  // extern "C"

static_assert(sizeof(cef_request_t) == 40 + 22 * 8);
static_assert(sizeof(cef_response_t) == 40 + 17 * 8);
static_assert(sizeof(cef_callback_t) == 56);
static_assert(sizeof(cef_resource_handler_t) == 96);
static_assert(sizeof(cef_scheme_handler_factory_t) == 48);
