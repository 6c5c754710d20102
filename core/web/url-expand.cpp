// The URL keys of the brace-macro expansion: parts, edits and encodings of a URL argument.
#include <cstring>
#include <string>

#include "core/web/url.h"

namespace {

// Splits "FIRST,REST" at the first ','; false without one.
bool SplitArgument(const char* argument, std::string* first, const char** rest) {
  const char* comma = std::strchr(argument, ',');
  if (comma == nullptr) return false;
  first->assign(argument, comma);
  *rest = comma + 1;
  return true;
}

// Writes by length, because a view need not end in a NUL.
void Write(std::ostream& out, std::string_view text) { out.write(text.data(), static_cast<std::streamsize>(text.size())); }

// From `start` to the end of the url, or nothing when there is no start.
void WriteFrom(std::ostream& out, const char* start) {
  // Streaming a null char pointer is undefined behaviour, so the test must stay.
  if (start != nullptr) out << start;
}

void WriteEdited(std::ostream& out, const char* url, void (*edit)(std::string&)) {
  // The edit functions change a string in place, so they get a copy of the caller's text.
  std::string copy(url);
  edit(copy);
  Write(out, copy);
}

void WritePart(std::ostream& out, const std::string& part, const char* url) {
  const char* start = nullptr;
  if (part == "protocol") {
    Write(out, URL_ParseProtocol(url));
  } else if (part == "username") {
    Write(out, URL_ParseUsername(url));
  } else if (part == "password") {
    Write(out, URL_ParsePassword(url));
  } else if (part == "domain") {
    Write(out, URL_ParseDomain(url));
  } else if (part == "host") {
    Write(out, URL_ParseHost(url, false));
  } else if (part == "hostWithoutPort") {
    Write(out, URL_ParseHost(url, true));
  } else if (part == "path") {
    Write(out, URL_ParsePath(url, false));
  } else if (part == "pathWithoutFilename") {
    Write(out, URL_ParsePath(url, true));
  } else if (part == "pathWithQuery") {
    if (URL_ParsePathPtr(url, &start)) WriteFrom(out, start);
  } else if (part == "filename") {
    Write(out, URL_ParseFilename(url));
  } else if (part == "query") {
    Write(out, URL_ParseQuery(url));
  } else if (part == "queryWithFragment") {
    // The view points into `url`, so printing from its start as a C string runs past the query's
    // end and takes the fragment along. Without a query the pointer is null and nothing is
    // written.
    const std::string_view query = URL_ParseQuery(url);
    WriteFrom(out, query.data());
  } else if (part.rfind("query", 0) == 0) {
    // Reached by names that merely begin with "query", as the exact names are tested above and
    // must stay there. "query=id" writes the value of the parameter "id"; without a '=' nothing is
    // written.
    const size_t equals = part.find('=');
    if (equals == std::string::npos) return;
    const auto value = URL_ParseQueryParam(url, std::string_view(part).substr(equals + 1));
    if (value) Write(out, *value);
  } else if (part == "fragment") {
    Write(out, URL_ParseFragment(url));
  } else if (part == "port") {
    const int port = URL_ParsePort(url);
    if (port > 0) out << port;
  } else if (part == "urlWithoutQuery") {
    WriteEdited(out, url, URL_RemoveQuery);
  } else if (part == "urlWithoutFragment") {
    WriteEdited(out, url, URL_RemoveFragment);
  } else if (part == "urlWithoutFilename") {
    WriteEdited(out, url, URL_RemoveFilename);
  }
}

}  // namespace

bool URL_ExpandKey(const char* key, const char* argument, std::ostream& out) {
  // The result tells whether the key is known, not whether text was written: "urlJoin" without a
  // comma, or "urlParse" with an unknown part, writes nothing and still returns true. Keys are
  // compared with regard to case.
  if (key == nullptr || argument == nullptr) return false;
  const std::string_view k = key;
  std::string first;
  const char* rest = nullptr;
  if (k == "urlFix") {
    Write(out, URL_Fix(argument, false));
  } else if (k == "urlJoin") {
    if (SplitArgument(argument, &first, &rest)) Write(out, URL_Join(first, rest));
  } else if (k == "urlParse") {
    if (SplitArgument(argument, &first, &rest)) WritePart(out, first, rest);
  } else if (k == "urlEncode") {
    // Passing true for a started query makes even the first '?' come out as "%3F"; the null set
    // selects URL_Encode's default, which leaves '/' and ':' plain.
    Write(out, URL_Encode(argument, true, nullptr));
  } else if (k == "urlQueryEncode") {
    // With this smaller set '/' becomes "%2F" and ':' becomes "%3A", so the result fits into a
    // single query value.
    Write(out, URL_Encode(argument, true, "-_.~"));
  } else if (k == "urlDecode") {
    Write(out, URL_DecodeString(argument));
  } else {
    return false;
  }
  return true;
}
