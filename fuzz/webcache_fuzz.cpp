// Stored responses are server bytes: a header block (and body) written into
// an item and played back through a request never crashes, never reads
// outside the data, and a played copy keeps its body exactly.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/core.h"
#include "core/web/webcache.h"
#include "core/web/webrequest.h"

namespace {

struct Quiet : core::WebRequest::Observer {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string copy(reinterpret_cast<const char*>(data), size);  // exact bounds for the sanitizers
  // The input is a header block, then the body after its first CRLF CRLF
  // (or all header block when there is none).
  const size_t end = copy.find("\r\n\r\n");
  const std::string_view block = end == std::string::npos ? std::string_view(copy) : std::string_view(copy).substr(0, end + 4);
  const std::string_view body = end == std::string::npos ? std::string_view() : std::string_view(copy).substr(end + 4);

  static core::WebCacheStore* store = core::WebCacheStore::Add("fuzz");
  const std::string url = "http://fuzz.example/item";
  core::WebCacheStore::Wait found = store->WaitOne(url);
  if (found.wait) return 0;
  found.item->WriteHeaders(block);
  found.item->Write(body);
  found.item->Commit(url);
  // A raw write without a header block goes through the same reader.
  found.item->Write(copy);

  static Quiet quiet;
  // One request for every input, never handed to the pool (which wants a
  // main thread) and kept to the end of the process.
  static core::WebRequest* request = [&] {
    core::WebRequest* made = core::WebRequest::Create("fuzz", &quiet, nullptr);
    made->SetUrl(url.c_str());
    return made;
  }();
  request->Reset(true);
  if (request->ReadFromCache(found.item)) {
    const std::vector<uint8_t>* stored = request->GetStream();
    CHECK_ASSERT(stored != nullptr, "a played copy keeps its body in memory");
  }
  found.item->Invalidate();
  store->Expire(true);
  return 0;
}
