// Challenge: the process-wide credential broker. A part that needs a secret
// from the user (server and proxy authentication, the password of encrypted
// content) fires a request; the broker answers it from the answers it has
// cached when it can, and otherwise asks the user interface for one prompt
// at a time. All exchanges are notifications of the type "Challenge" with a
// Dictionary argument:
//   "Request"        requester -> broker, sender the requester's instance id
//   "PromptRequest"  broker -> user interface, the first pending request
//                    with "attempt" (answers the question had before)
//   "PromptResponse" user interface -> broker: the prompt's request keys
//                    plus "username" and "password", or "cancel" true
//   "Response"       broker -> requester (sender its id), the cached answer
//
// Records carry "filter" ("webgetserver", "webgetproxy" or "storagedecrypt",
// chosen without regard to case), "host", and for the web filters "type"
// (0 server, 1 proxy) and "realm". A request matches a cached answer when
// the filter's keys are equal (strings exactly, "type" as integers); a key
// missing on either side never matches. A request that carries exactly the
// cached user name and password (which were just refused) is not answered
// from the cache; an answer marked "invalid" answers no new request. A
// cancelled prompt answers every matching pending request and is then
// forgotten.
//
// The broker lives in the interactive process; in the elevated worker the
// requests travel through the notification end point, which marks them
// "isRemote". A request handed to Challenge_Request, ResponseFind or
// ResponseInvalidate without a known filter is a broken precondition of the
// system's requester (fatal: "Dictionary missing filter key", "Unknown
// filter value (%s)"). A "Request" fired any other way (from the other
// process, or by a page's script through the notification center) and a
// "PromptResponse" without a known filter are logged and dropped. Secrets
// never reach the log.
//
// State sits behind one recursive mutex: requests and prompt responses
// arrive on the main thread, ResponseFind and ResponseInvalidate may be
// called from any thread, and a requester may call back into the broker
// from its "Response" observer.
#pragma once

// Fatal "Challenge already initialized" when called twice. In the
// interactive process (worker false) observes "Request" and "PromptResponse"
// from every sender. True.
bool Challenge_Init(bool worker);
// Fires "Request" with the request and the requester's instance id as
// sender, queued for the main thread. Fatal "Challenge not initialized"
// before Init, and for a request without a known filter. True.
bool Challenge_Request(void* request, const char* requester);
// Interactive process only (fatal in the worker: "Unable to find response in
// worker process"): copies the first cached answer matching the request into
// `out` (overwriting keys); false when none matches.
bool Challenge_ResponseFind(void* request, void* out);
// Marks the first matching cached answer "invalid"; false when none.
bool Challenge_ResponseInvalidate(void* request);
// Fatal "Challenge not initialized" without Init; stops observing and frees
// every pending request and cached answer. True.
bool Challenge_Remove();
