// CEF's C interface, version 144: tasks posted to CEF's named threads, and
// the callback that answers an authentication question.
#pragma once

#include "browser/cef/capi/cef-base.h"
#include "browser/cef/capi/cef-types.h"

extern "C" {

struct cef_task_t {
  cef_base_ref_counted_t base;
  void(CEF_CALLBACK* execute)(cef_task_t* self);
};

// A library object: CEF waits until one of the two is called.
struct cef_auth_callback_t {
  cef_base_ref_counted_t base;
  void(CEF_CALLBACK* cont)(cef_auth_callback_t* self, const cef_string_t* username, const cef_string_t* password);
  void(CEF_CALLBACK* cancel)(cef_auth_callback_t* self);
};

int cef_post_task(cef_thread_id_t thread_id, cef_task_t* task);
int cef_post_delayed_task(cef_thread_id_t thread_id, cef_task_t* task, int64_t delay_ms);

}  // extern "C"

static_assert(sizeof(cef_task_t) == 48);
static_assert(sizeof(cef_auth_callback_t) == 56);
