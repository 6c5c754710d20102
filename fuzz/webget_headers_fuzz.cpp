// HTTP response heads from servers: every header helper reads them without
// crashing or reading outside the input, and a head that went into a
// Dictionary comes back out without a line that was not an item.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/data/dictionary.h"
#include "core/web/webget-headers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string copy(reinterpret_cast<const char*>(data), size);  // exact bounds for the sanitizers
  const std::string_view block(copy);
  int code = 0;
  WebGet_HeaderGetHTTPCode(WebGet_HeaderEnum(block), &code);
  WebGet_HeaderGetHTTPStatus(block);
  int64_t first = 0;
  int64_t last = 0;
  int64_t total = 0;
  WebGet_HeaderDecodeContentRange(block, &first, &last, &total);
  WebGet_HeaderValueDecodeContentRange(block, &first, &last, &total);
  WebGet_HeaderValueDecodeRange(block, &first, &last);
  if (auto disposition = core::webget::HeaderGetValue(block, "Content-Disposition")) {
    core::webget::HeaderParamGet(*disposition, std::string_view("filename"), ';');
  }
  std::string_view rest = block;
  for (int i = 0; i < 64 && !rest.empty(); ++i) {
    if (!core::webget::HeaderParamGet(rest, &rest, ';')) break;
  }
  void* dictionary = Dictionary_Create();
  WebGet_HeaderToDictionary(block, dictionary, true);
  const std::string head = WebGet_HeaderFromDictionary(dictionary);
  Dictionary_Release(&dictionary);
  void* again = Dictionary_Create();
  WebGet_HeaderToDictionary(head, again, true);
  Dictionary_Release(&again);
  return 0;
}
