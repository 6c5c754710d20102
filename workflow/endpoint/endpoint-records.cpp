// Splitting the end point's deciphered stream into JSON object texts.
#include "workflow/endpoint/endpoint-records.h"

namespace workflow {

void EndPointRecordScanner::Reset() {
  pending_.clear();
  depth_ = 0;
  in_string_ = false;
  escape_ = false;
}

void EndPointRecordScanner::Feed(std::string_view bytes, const std::function<void(std::string_view)>& record) {
  for (const char c : bytes) {
    if (depth_ == 0) {
      if (c != '{') continue;  // between records
      pending_.clear();
    }
    pending_.push_back(c);
    if (in_string_) {
      if (escape_) {
        escape_ = false;
      } else if (c == '\\') {
        escape_ = true;
      } else if (c == '"') {
        in_string_ = false;
      }
    } else if (c == '"') {
      in_string_ = true;
    } else if (c == '{') {
      ++depth_;
    } else if (c == '}') {
      if (--depth_ == 0) {
        record(pending_);
        pending_.clear();
      }
    }
    if (pending_.size() > kMaxRecord) Reset();
  }
}

}  // namespace workflow
