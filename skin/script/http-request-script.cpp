// The binding of "QVR.HttpRequest": one case per method, arguments read by
// name (all required), the answer under "returnValue".
#include <cstdint>
#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/interop/apigen.h"
#include "core/text/base64.h"
#include "skin/script/http-request.h"

namespace {

// Turns one script call into one HttpRequest_* call. The method name arrives as a hash, the switch
// picks its case, that case reads its named arguments, and the answer goes into the result
// dictionary. The bool returned to the caller says whether the call was understood and answered;
// the bool of the HttpRequest function itself travels under "returnValue". Nothing is remembered
// here between calls, so the state a page sees lives in the object behind the handle. Body bytes
// cross this border as Base64 text in both directions.
constexpr const char* kClass = "HttpRequest";

bool ReturnBool(void* result, bool value) { return Dictionary_AddBoolean(result, "returnValue", value); }
// 64 bits wide because content length, body size and file position are int64_t; the plain int
// getters widen without loss.
bool ReturnInt(void* result, int64_t value) { return Dictionary_AddInt(result, "returnValue", value); }
// The value is handed on as a C string, so a zero byte inside it would end the text early. getBody
// encodes its bytes first for that reason.
bool ReturnString(void* result, const std::string& value) {
  return Dictionary_AddString(result, "returnValue", value.c_str());
}

}  // namespace

// The cast checks nothing; the handle is checked by the HttpRequest function that is called. A
// value refused by a setter is still an answered call: setType with 9 gets "returnValue" false,
// while a setType without "type" returns false from here and adds no answer.
bool HttpRequest_Invoke(void* object, void* arguments, void* result) {
  auto* request = static_cast<HttpRequest*>(object);
  const char* method = nullptr;
  // Also fills method, which the readers below capture by reference and pass on, so none of them
  // may run before this line.
  const uint32_t hash = ApiGen_GetMethod(arguments, kClass, &method);
  // Declared ahead of the switch because C++ does not allow a jump to a case label past an
  // initialised variable in the same scope. Cases that need more variables open braces of their
  // own.
  const char* text = nullptr;
  const char* value = nullptr;
  bool flag = false;
  int number = 0;
  int64_t first = 0;
  int64_t last = 0;
  auto get_text = [&](const char* name, const char** out) {
    return ApiGen_GetStringPtr(arguments, kClass, method, name, false, out);
  };
  auto get_flag = [&](const char* name) { return ApiGen_GetBoolean(arguments, kClass, method, name, false, &flag); };
  auto get_int = [&](const char* name) { return ApiGen_GetInt32(arguments, kClass, method, name, false, &number); };
  auto get_int64 = [&](const char* name, int64_t* out) {
    return ApiGen_GetInt64(arguments, kClass, method, name, false, out);
  };
  // The labels are compile-time constants, so two method names with the same hash would stop the
  // build as duplicate cases instead of quietly sharing one.
  switch (hash) {
    case 0: return false;
    // Answers true even for an address that is refused; the page learns of that from a "Complete"
    // with httpCode 400.
    case ApiGen_MethodHash("start"): return ReturnBool(result, HttpRequest_Start(request));
    case ApiGen_MethodHash("abort"): return ReturnBool(result, HttpRequest_Abort(request));
    case ApiGen_MethodHash("reset"): return ReturnBool(result, HttpRequest_Reset(request));
    // Blocks the calling script. The answer is true both when the request ended and when the wait
    // ran out, so it does not tell the two apart.
    case ApiGen_MethodHash("waitForRequest"): return ReturnBool(result, HttpRequest_WaitForRequest(request));
    case ApiGen_MethodHash("setUrl"):
      if (!get_text("url", &text)) return false;
      return ReturnBool(result, HttpRequest_SetUrl(request, text));
    case ApiGen_MethodHash("getUrl"): return ReturnString(result, HttpRequest_GetUrl(request));
    case ApiGen_MethodHash("setType"):
      if (!get_int("type")) return false;
      return ReturnBool(result, HttpRequest_SetType(request, number));
    case ApiGen_MethodHash("getType"): return ReturnInt(result, HttpRequest_GetType(request));
    case ApiGen_MethodHash("setTimeout"):
      if (!get_int("timeout")) return false;
      return ReturnBool(result, HttpRequest_SetTimeout(request, number));
    case ApiGen_MethodHash("getTimeout"): return ReturnInt(result, HttpRequest_GetTimeout(request));
    case ApiGen_MethodHash("setLimitBodySize"):
      // Read as 64 bits, so a limit above 2147483647 bytes arrives whole.
      if (!get_int64("limitBodySize", &first)) return false;
      return ReturnBool(result, HttpRequest_SetLimitBodySize(request, first));
    case ApiGen_MethodHash("getLimitBodySize"): return ReturnInt(result, HttpRequest_GetLimitBodySize(request));
    case ApiGen_MethodHash("setLimitRedirects"):
      if (!get_int("limitRedirects")) return false;
      return ReturnBool(result, HttpRequest_SetLimitRedirects(request, number));
    case ApiGen_MethodHash("getLimitRedirects"): return ReturnInt(result, HttpRequest_GetLimitRedirects(request));
    case ApiGen_MethodHash("setAllowProxy"):
      if (!get_flag("allowProxy")) return false;
      return ReturnBool(result, HttpRequest_SetAllowProxy(request, flag));
    case ApiGen_MethodHash("getAllowProxy"): return ReturnBool(result, HttpRequest_GetAllowProxy(request));
    case ApiGen_MethodHash("setAllowAuthentication"):
      if (!get_flag("allowAuthentication")) return false;
      return ReturnBool(result, HttpRequest_SetAllowAuthentication(request, flag));
    case ApiGen_MethodHash("getAllowAuthentication"):
      return ReturnBool(result, HttpRequest_GetAllowAuthentication(request));
    case ApiGen_MethodHash("setUseCache"):
      if (!get_flag("useCache")) return false;
      return ReturnBool(result, HttpRequest_SetUseCache(request, flag));
    case ApiGen_MethodHash("getUseCache"): return ReturnBool(result, HttpRequest_GetUseCache(request));
    case ApiGen_MethodHash("setCleanup"):
      if (!get_flag("cleanup")) return false;
      return ReturnBool(result, HttpRequest_SetCleanup(request, flag));
    case ApiGen_MethodHash("getCleanup"): return ReturnBool(result, HttpRequest_GetCleanup(request));
    case ApiGen_MethodHash("setLogging"):
      if (!get_flag("logging")) return false;
      return ReturnBool(result, HttpRequest_SetLogging(request, flag));
    case ApiGen_MethodHash("setFileName"):
      if (!get_text("fileName", &text)) return false;
      return ReturnBool(result, HttpRequest_SetFileName(request, text));
    case ApiGen_MethodHash("getFileName"): return ReturnString(result, HttpRequest_GetFileName(request));
    case ApiGen_MethodHash("getPartialFileName"): return ReturnString(result, HttpRequest_GetPartialFileName(request));
    case ApiGen_MethodHash("setByteRange"):
      // Both ends must be readable before the range is touched; a call with "start" alone changes
      // nothing.
      if (!get_int64("start", &first) || !get_int64("end", &last)) return false;
      return ReturnBool(result, HttpRequest_SetByteRange(request, first, last));
    case ApiGen_MethodHash("setHeaderValue"):
      if (!get_text("name", &text) || !get_text("value", &value)) return false;
      return ReturnBool(result, HttpRequest_SetHeaderValue(request, text, value));
    case ApiGen_MethodHash("getHeaderValue"):
      if (!get_text("name", &text)) return false;
      return ReturnString(result, HttpRequest_GetHeaderValue(request, text));
    case ApiGen_MethodHash("getHeader"): return ReturnString(result, HttpRequest_GetHeader(request));
    case ApiGen_MethodHash("hasResponseHeader"):
      if (!get_text("name", &text)) return false;
      return ReturnBool(result, HttpRequest_HasResponseHeader(request, text));
    case ApiGen_MethodHash("getResponseHeaderValue"):
      if (!get_text("name", &text)) return false;
      return ReturnString(result, HttpRequest_GetResponseHeaderValue(request, text));
    case ApiGen_MethodHash("getResponseHeader"): return ReturnString(result, HttpRequest_GetResponseHeader(request));
    // Asking for the size has a lasting effect on the object: from then on getResponseHeader
    // answers in Base64 instead of plain text.
    case ApiGen_MethodHash("getResponseHeaderSize"):
      return ReturnInt(result, HttpRequest_GetResponseHeaderSize(request));
    case ApiGen_MethodHash("getHttpCode"): return ReturnInt(result, HttpRequest_GetHttpCode(request));
    case ApiGen_MethodHash("getHttpStatus"): return ReturnString(result, HttpRequest_GetHttpStatus(request));
    case ApiGen_MethodHash("getContentLength"): return ReturnInt(result, HttpRequest_GetContentLength(request));
    case ApiGen_MethodHash("getBodySize"): return ReturnInt(result, HttpRequest_GetBodySize(request));
    case ApiGen_MethodHash("getFilePosition"): return ReturnInt(result, HttpRequest_GetFilePosition(request));
    // An empty "postData" passes the check below, because *text is the terminator; the append then
    // gets length 0 and answers true without changing the body.
    case ApiGen_MethodHash("appendPostData"): {
      if (!get_text("postData", &text)) return false;
      const std::vector<uint8_t> bytes = core::Base64::Decode(text, false);
      // Text that decodes to nothing is no body: the call fails.
      if (bytes.empty() && *text != '\0') return false;
      return ReturnBool(result,
                        HttpRequest_AppendPostData(request, bytes.data(), static_cast<int>(bytes.size())));
    }
    // Null with length 0 is how HttpRequest_SetPostData is told to drop the body.
    case ApiGen_MethodHash("clearPostData"): return ReturnBool(result, HttpRequest_SetPostData(request, nullptr, 0));
    case ApiGen_MethodHash("getBody"): {
      if (!get_int64("offset", &first) || !get_int("length")) return false;
      const uint8_t* bytes = nullptr;
      int count = 0;
      // An offset at or past the end, or a negative offset or length, answers null, so a page can
      // tell "nothing there" from an empty slice. On success bytes points into the request's own
      // buffer and is encoded at once, before another call can change it.
      if (!HttpRequest_GetBody(request, first, number, &bytes, &count)) return Dictionary_AddNull(result, "returnValue");
      return ReturnString(result, core::Base64::Encode({bytes, static_cast<size_t>(count)}, SIZE_MAX));
    }
    default: return false;
  }
}
