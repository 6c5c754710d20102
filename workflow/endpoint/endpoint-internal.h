// The receiving side of the notification end point, shared by its sources.
#pragma once

#include <curl/curl.h>

#include <string>

#include "core/crypto/crypt-symmetric.h"
#include "core/runtime/printable.h"
#include "workflow/endpoint/endpoint-records.h"
#include "workflow/endpoint/endpoint.h"

namespace workflow {

// One outgoing connection that reads a peer's stream.
struct NotificationEndPoint::Remote {
  Remote(NotificationEndPoint* owner, const std::string& url);
  ~Remote();

  // Whether the transfer still runs; false once it ended (any reason).
  bool Perform();
  // The deciphered records of the stream.
  void Receive(const char* bytes, size_t size);
  void Fire(std::string_view record);
  // The error line of a record that is not a notification (verbose level 1).
  void LogInvalid(const char* type, const char* notification, const char* sender);

  core::Printable printable;
  NotificationEndPoint* owner;
  std::string url;
  std::string peer;
  int peer_pid = 0;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  CryptSymmetric* cipher = nullptr;
  EndPointRecordScanner scanner;
  double deadline = 0;
};

}  // namespace workflow
