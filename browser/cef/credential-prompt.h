// CEF's authentication questions (servers and proxies) answered by the
// credential broker (core/trust/challenge.h): each question becomes one
// broker request, whose answer continues or cancels CEF's callback.
//
// Questions come on CEF's I/O thread, answers arrive on the main thread;
// the pending requests are shared under one lock. Each belongs to an owner
// (the browser client that asked), so one client's shutdown cancels only
// its own questions.
#pragma once

#include "browser/cef/capi/cef-task.h"

namespace browser::cef {

// Hands the question to the broker and keeps the callback (its reference
// taken over) until the answer; true (CEF is to wait). Fatal off CEF's I/O
// thread: "Assertion failed (cef_currently_on(TID_IO)) Must be called on
// the IO thread".
bool GetAuthCredentials(const void* owner, bool is_proxy, const cef_string_t* host, int port,
                        const cef_string_t* realm, cef_auth_callback_t* callback);
// Cancels every pending question of `owner` and stops waiting for their
// answers; a later answer is ignored. Main thread. True.
bool CancelAuthCredentials(const void* owner);

}  // namespace browser::cef
