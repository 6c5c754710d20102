// The record scanner of the end point's receiving side: the deciphered
// stream is a run of JSON objects back to back; each complete top-level
// object is handed on as text. Bytes before an object's opening brace are
// skipped, so the scanner finds its footing again after garbage. A record
// growing past kMaxRecord bytes is dropped whole.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace workflow {

class EndPointRecordScanner {
 public:
  static constexpr size_t kMaxRecord = 16 * 1024 * 1024;

  // Consumes all of `bytes`; `record` runs once per complete object.
  void Feed(std::string_view bytes, const std::function<void(std::string_view record)>& record);
  // Forgets a partial record.
  void Reset();

 private:
  std::string pending_;
  int depth_ = 0;
  bool in_string_ = false;
  bool escape_ = false;
};

}  // namespace workflow
