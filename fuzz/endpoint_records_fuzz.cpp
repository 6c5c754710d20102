// Deciphered end-point streams: the record scanner hands on only texts that
// open and close an object, each within the record bound, whatever the
// bytes, and fed in any split gives the same records and the same records
// given up.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "workflow/endpoint/endpoint-records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> whole;
  workflow::EndPointRecordScanner scanner;
  scanner.Feed(bytes, [&](std::string_view record) {
    if (record.empty() || record.front() != '{' || record.back() != '}') abort();
    if (record.size() > workflow::EndPointRecordScanner::kMaxRecord) abort();
    whole.emplace_back(record);
  }, [&](std::string_view text) {
    if (text.empty() || text.front() != '{') abort();
    whole.emplace_back("!" + std::string(text));
  });
  std::vector<std::string> split;
  workflow::EndPointRecordScanner again;
  const size_t step = size > 0 ? 1 + data[0] % 7 : 1;
  for (size_t at = 0; at < size; at += step) {
    again.Feed(
        bytes.substr(at, step), [&](std::string_view record) { split.emplace_back(record); },
        [&](std::string_view text) { split.emplace_back("!" + std::string(text)); });
  }
  if (whole != split) abort();
  return 0;
}
