// Response heads from CDNs: the cache statistics read any header block
// without crashing, and what they make of it stays a JSON document whose
// keys the tree reader takes back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/web/xcache-tracker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string copy(reinterpret_cast<const char*>(data), size);  // exact bounds for the sanitizers
  core::XCacheTracker& tracker = core::XCacheTracker::Get();
  tracker.ReadHeaders("fuzz.example", copy);
  tracker.ReadHeaders(copy.substr(0, copy.find('\r')), copy);
  for (const std::string& text : {tracker.ToJson(), tracker.TotalsToJson()}) {
    void* read = Dictionary_Create();
    core::JSON reader(read, true);
    if (!reader.Load(std::string_view(text))) std::abort();
    Dictionary_Release(&read);
  }
  tracker.Release();
  return 0;
}
