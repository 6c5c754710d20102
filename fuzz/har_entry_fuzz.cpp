// Headers, URLs, cookies and bodies from servers and pages: a network log
// entry made of any of them is text the JSON reader takes, in both layouts.
// The input is split at NUL bytes into URL, request headers, response
// headers, body and redirect URL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/web/har-entry.h"
#include "core/web/webget-errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string copy(reinterpret_cast<const char*>(data), size);  // exact bounds for the sanitizers
  std::vector<std::string> fields;
  size_t at = 0;
  while (fields.size() < 5) {
    const size_t end = copy.find('\0', at);
    fields.push_back(copy.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  fields.resize(5);
  core::HarEntry entry;
  entry.initiator = fields[0].substr(0, 8);
  entry.url = fields[0];
  entry.method = kWebGetRequestPost;
  entry.request_version = 2;
  entry.response_version = 3;
  entry.request_headers = fields[1];
  entry.response_headers = fields[2];
  entry.post_data = std::make_shared<const std::vector<uint8_t>>(fields[3].begin(), fields[3].end());
  entry.redirect_url = fields[4];
  entry.status_text = fields[2].substr(0, 16);
  entry.mime_type = fields[1].substr(0, 16);
  entry.has_cache = !fields[4].empty();
  entry.before.hit_count = static_cast<int64_t>(size % 3) - 1;
  entry.before.etag = fields[4];
  entry.start = static_cast<double>(size) * 1e6;
  for (const int indent : {-1, 2}) {
    const std::string text = core::HarEntry_Text(entry, indent);
    void* read = Dictionary_Create();
    core::JSON reader(read, true);
    if (!reader.Load(std::string_view(text))) std::abort();
    Dictionary_Release(&read);
  }
  return 0;
}
