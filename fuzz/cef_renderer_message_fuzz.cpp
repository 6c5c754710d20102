// Messages a renderer sends the browser process, as the CEF client reads
// them: the first line is the message's name, the rest its arguments, each
// a tag and its value: 'i' and 4 bytes (an integer), 's', a length byte and
// that many bytes of UTF-8 (a string), anything else a null. The reader
// never crashes, asks for a content size only for "ContentSize" with
// exactly two integers, and for a user agent only with a non-empty string.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "browser/cef/cef-library.h"
#include "browser/cef/cef-string.h"
#include "browser/cef/page-bridge.h"
#include "browser/cef/scoped-ref.h"

namespace {

using browser::cef::RendererMessage;
using browser::cef::ScopedCefString;
using browser::cef::ScopedRefPtr;

const browser::cef::CefLibraryApi& Api() {
  static const browser::cef::CefLibraryApi& api = [&]() -> const browser::cef::CefLibraryApi& {
    if (!browser::cef::CefLibrary_Loader().Load()) std::abort();
    return browser::cef::CefLibrary_Api();
  }();
  return api;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const browser::cef::CefLibraryApi& api = Api();
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const size_t end = rest.find('\n');
  const std::string name(rest.substr(0, end));
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  ScopedRefPtr<cef_process_message_t> message(api.process_message_create(ScopedCefString(name).get()));
  const ScopedRefPtr<cef_list_value_t> list(message->get_argument_list(message.get()));
  size_t count = 0;
  size_t integers = 0;
  bool first_is_text = false;
  while (!rest.empty()) {
    const char tag = rest[0];
    rest.remove_prefix(1);
    if (tag == 'i' && rest.size() >= 4) {
      int value = 0;
      std::memcpy(&value, rest.data(), 4);
      rest.remove_prefix(4);
      list->set_int(list.get(), count, value);
      ++integers;
    } else if (tag == 's' && !rest.empty()) {
      const size_t length = std::min<size_t>(static_cast<uint8_t>(rest[0]), rest.size() - 1);
      const std::string text(rest.substr(1, length));
      rest.remove_prefix(1 + length);
      list->set_string(list.get(), count, ScopedCefString(text).get());
      if (count == 0) first_is_text = true;
    } else {
      list->set_size(list.get(), count + 1);
    }
    ++count;
  }
  const RendererMessage read = browser::cef::PageBridge_ReadRendererMessage(message.get());
  if (read.kind == RendererMessage::kContentSize && (name != "ContentSize" || count != 2 || integers != 2))
    std::abort();
  if (read.kind == RendererMessage::kUserAgent && (name != "UserAgent" || !first_is_text || read.user_agent.empty()))
    std::abort();
  return 0;
}
