// Seam for the credential broker's request (Challenge_Request), until the
// broker exists: it fires "Challenge"/"Request" with the request Dictionary
// and the requester's instance id as sender, queued for delivery on the
// main thread (no delay). The broker answers later with "Challenge"/
// "Response" from that sender. The request is copied; the caller keeps it.
#pragma once

bool Challenge_Request(void* request, const char* requester_id);
