/*
 * Turns a request for a skin path into a status, headers and, where there is a body, an open
 * SkinFile or the data store's bytes. Both GetResponse overloads reduce the request to a name
 * without its leading slash and pass it to Serve, which tries the configuration names, the OAuth
 * redirect, the data store and then the skin's files. The access level, the configuration handle
 * and the redirect path are static, so all handlers share them. Headers are set before the
 * SetResponse call they belong to.
 */
#include "skin/content/skin-handler.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "core/runtime/time.h"
#include "core/text/number-text.h"
#include "core/text/str.h"
#include "core/web/url.h"
#include "core/web/webget-headers.h"
#include "skin/app/skin-app.h"
#include "skin/files/skin-file.h"

namespace skin {

uint8_t SkinHandler::access_level_ = kSkinContentAccessAll;
void* SkinHandler::config_handle_ = nullptr;
std::string SkinHandler::oauth_redirect_url_;

namespace {

bool EqualsWithoutCase(std::string_view a, std::string_view b) { return core::StringCaseEqualTo{}(a, b); }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Whole seconds of an HTTP date, so an entry compares equal to its own
// "Last-Modified" text.
int64_t WholeSeconds(double time) { return static_cast<int64_t>(std::floor(time)); }

// The HTTP date of `time` (empty when it has none), in a text the thread
// keeps: valid until its next call, so that an answer's dates cost no
// allocation.
const std::string& HttpDate(double time) {
  thread_local std::string date;
  if (!Time_EncodedString(time, kTimeRfc1123, date)) date.clear();
  return date;
}

// Whether one of the listed entity tags matches (weak comparison).
bool NoneMatchHits(std::string_view list, std::string_view tag) {
  // Drops the weak prefix, so W/"a" and "a" compare equal.
  const auto opaque = [](std::string_view t) {
    t = Trim(t);
    if (t.size() >= 2 && (t[0] == 'W' || t[0] == 'w') && t[1] == '/') t.remove_prefix(2);
    return t;
  };
  // An empty list passes once with an empty item, which matches nothing; a trailing comma ends the
  // same way.
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    const std::string_view item = Trim(list.substr(start, end - start));
    if (item == "*" || (!item.empty() && opaque(item) == opaque(tag))) return true;
    start = end + 1;
  }
  return false;
}

// The validators and the caching headers of a served entry.
struct Validators {
  char etag[64] = "";  // empty: none
  double modified = 0;
};

// W/"<size>-<tail>" in lowercase hexadecimal into `text`; the crc's tail
// has 8 digits.
void WeakTag(int64_t size, int64_t tail, bool crc, char (&text)[64]) {
  // Both numbers fit: the size has 29 characters of room and needs at most 17, and the second
  // number stops at 62, leaving space for the quote and the terminator.
  std::memcpy(text, "W/\"", 3);
  char* end = std::to_chars(text + 3, text + 32, size, 16).ptr;
  *end++ = '-';
  char* digits = end;
  end = std::to_chars(end, text + 62, tail, 16).ptr;
  // A crc of 0x1a2b with size 4096 gives W/"1000-00001a2b": four digits are written, moved right
  // by four and the gap filled with zeros.
  if (crc && end - digits < 8) {
    const ptrdiff_t pad = 8 - (end - digits);
    std::memmove(digits + pad, digits, size_t(end - digits));
    std::memset(digits, '0', size_t(pad));
    end += pad;
  }
  *end++ = '"';
  *end = '\0';
}

Validators ValidatorsOf(const SkinFileStatus& status) {
  Validators validators;
  validators.modified = status.modified;
  // The date goes before the crc; an entry with neither keeps an empty tag and cannot be
  // revalidated.
  if (validators.modified > 0) {
    WeakTag(status.size, WholeSeconds(validators.modified), false, validators.etag);
  } else if (status.has_crc) {
    WeakTag(status.size, status.crc, true, validators.etag);
  }
  return validators;
}

// The open entry's status: a raw entry's validators are those of its
// inflated bytes, as for a plain read.
Validators EntryValidators(SkinFile* entry) {
  // The tag sent with a body must equal the one Serve later builds from SkinFile_Stat, or
  // revalidation would not hit; both therefore go through ValidatorsOf.
  SkinFileStatus status;
  status.modified = SkinFile_GetModifiedDate(entry);
  status.size = SkinFile_GetFilesize(entry);
  SkinFile_GetUncompressedSize(entry, &status.size);
  status.has_crc = SkinFile_GetCrc(entry, &status.crc);
  return ValidatorsOf(status);
}

void SendValidators(SkinHandler* handler, const Validators& validators) {
  if (validators.etag[0] != '\0') handler->SetResponseHeader("ETag", validators.etag);
  if (validators.modified > 0) {
    const std::string& date = HttpDate(validators.modified);
    if (!date.empty()) handler->SetResponseHeader("Last-Modified", date.c_str());
  }
}

// A request's revalidation headers, read once per request.
struct Conditions {
  std::string none_match;
  std::string since;
  bool Any() const { return !none_match.empty() || !since.empty(); }
};

Conditions ConditionsOf(SkinHandler* handler) {
  return Conditions{handler->GetRequestHeader("If-None-Match"), handler->GetRequestHeader("If-Modified-Since")};
}

bool IsNotModified(const Conditions& conditions, const Validators& validators) {
  // A tag condition decides alone: when it is present and does not match, the date is not
  // consulted.
  if (!conditions.none_match.empty()) {
    return validators.etag[0] != '\0' && NoneMatchHits(conditions.none_match, validators.etag);
  }
  if (conditions.since.empty() || validators.modified <= 0) return false;
  const double date = Time_ParseStringEncoded(conditions.since.c_str());
  // An HTTP date has no fractions, so an entry modified at 1000.7 still counts as unchanged since
  // 1000.
  return date > 0 && WholeSeconds(validators.modified) <= WholeSeconds(date);
}

// Settles who owns the open entry: on true it passes to the caller through `file`, on false it is
// deleted. `*entry` is null afterwards either way.
bool Answer(SkinHandler* handler, SkinFile** entry, SkinFile** file, bool answer) {
  if (answer) {
    *file = *entry;
  } else {
    SkinFile_Delete(entry);
  }
  *entry = nullptr;
  return answer;
}

}  // namespace

// A coding named outright outweighs the wildcard: "gzip;q=0, *" is refused although "*" is
// accepted, while "*;q=0.5" alone accepts. An empty header accepts nothing.
bool SkinHandler_AcceptsGzip(const std::string& accept_encoding) {
  const std::string_view list(accept_encoding);
  int gzip = -1;  // -1 not named, 0 refused, 1 accepted
  int any = -1;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view item = list.substr(start, end - start);
    std::string_view coding = Trim(item.substr(0, item.find(';')));
    bool refused = false;
    size_t parameter = item.find(';');
    while (parameter != std::string_view::npos) {
      const size_t next = item.find(';', parameter + 1);
      std::string_view value = Trim(item.substr(parameter + 1, next == std::string_view::npos ? next : next - parameter - 1));
      const std::string_view rest = value.empty() ? value : Trim(value.substr(1));
      // Blanks around the equals sign are tolerated, so "q = 0" refuses just as "q=0" does; other
      // parameters are passed over.
      if ((value.starts_with('q') || value.starts_with('Q')) && rest.starts_with('=')) {
        value = Trim(rest.substr(1));
        double quality = 0;
        String_ReadDouble(value, &quality);
        refused = !value.empty() && quality <= 0;
      }
      parameter = next;
    }
    if (EqualsWithoutCase(coding, "gzip") || EqualsWithoutCase(coding, "x-gzip")) gzip = refused ? 0 : 1;
    if (coding == "*") any = refused ? 0 : 1;
    start = end + 1;
  }
  return gzip == 1 || (gzip == -1 && any == 1);
}

// Level 0 restricts nothing: every flag passes.
bool SkinHandler::HasAccess(uint8_t flags) { return access_level_ == 0 || (access_level_ & flags) != 0; }

void SkinHandler::SetSkinWebServerConfigHandle(void* web_server) {
  // The handle is kept as a pointer and read again by OAuthQueryProcess, so it must outlive its
  // use here or be replaced by null.
  config_handle_ = web_server;
  // Cleared first, so that a null handle or a configuration without a usable "oauth.redirectUrl"
  // leaves no redirect path from an earlier one.
  oauth_redirect_url_.clear();
  if (web_server == nullptr) return;
  const auto& redirect = Dictionary_GetStringByPath(web_server, "oauth.redirectUrl");
  if (!redirect) return;
  const std::string url = SkinApp_ExpandString(*redirect);
  const char* path = nullptr;
  if (!URL_ParsePathPtr(url.c_str(), &path) || path == nullptr) return;
  // Without its leading slash the path compares directly with the names Serve gets: "/login/done"
  // becomes "login/done".
  oauth_redirect_url_ = URL_ParsePath(path, false).substr(1);
  void* item = nullptr;
  void* list = nullptr;
  if (Dictionary_EnsureList(web_server, "externalPaths", &item, &list))
    Dictionary_AddString(list, "#accessiblePath", oauth_redirect_url_.c_str());
}

// Reports the outcome of an authorization as "SkinApp"/"NewAuthCode", with or without a code, and
// picks the answer: 200 with a code and 400 without, or 302 in both cases when the configuration
// names a page to go to.
int SkinHandler::OAuthQueryProcess(const char* query, std::string* location) {
  CHECK_POINTER(query);
  CHECK_POINTER(location);
  location->clear();
  void* notification = Dictionary_Create();
  void* parameters = Dictionary_AddDictionary(notification, "query");
  URL_SplitQueryToDictionary(query, parameters);
  const auto& code = Dictionary_GetStringByKey(parameters, "code");
  int status = 400;
  std::string target;
  if (code) {
    Dictionary_AddBoolean(notification, "successful", true);
    Dictionary_AddString(notification, "code", code->c_str());
    status = 200;
    if (config_handle_ != nullptr) target = Dictionary_GetStringByPath(config_handle_, "oauth.successUrl").value_or("");
  } else {
    Dictionary_AddBoolean(notification, "successful", false);
    if (config_handle_ != nullptr) target = Dictionary_GetStringByPath(config_handle_, "oauth.errorUrl").value_or("");
  }
  NotificationCenter_FireAfterDelay("SkinApp", "NewAuthCode", SkinApp_GetInstanceId(), 0, notification);
  // `parameters` is a child of this dictionary, so it has no release of its own.
  Dictionary_Release(&notification);
  if (!target.empty()) {
    *location = SkinApp_ExpandString(target);
    status = 302;
  }
  return status;
}

bool SkinHandler::GetResponse(const char* url, const char* query, bool allow_raw, SkinFile** file) {
  CHECK_POINTER(file);
  CHECK_POINTER(url);
  *file = nullptr;
  const std::string path = URL_ParsePath(url, false);
  if (path.size() < 2) return SetResponse(path.c_str(), 404, 0, 0);
  std::string name;
  if (!SkinFile_NormalizeName(path.c_str() + 1, &name)) return SetResponse(path.c_str() + 1, 404, 0, 0);
  // A non-empty `query` argument replaces the URL's own query; the two are not merged.
  const bool posted = query != nullptr && *query != '\0';
  return Serve(name, posted ? std::string_view(query) : URL_ParseQuery(url), allow_raw, file);
}

bool SkinHandler::GetResponse(const SkinHandlerRequest& request, bool allow_raw, SkinFile** file) {
  CHECK_POINTER(file);
  *file = nullptr;
  std::string_view path = request.path;
  if (path.size() < 2) return SetResponse(std::string(path).c_str(), 404, 0, 0);
  // The judged path is already a name SkinFile keeps as it is, but for the
  // separator that only SkinFile sees: such a name would be read as another
  // one than the filter passed (and "..\\" let through), so it names none.
  path.remove_prefix(1);
  // At least one character is left after the slash was removed, so back() is valid; one trailing
  // slash is ignored.
  if (path.back() == '/') path.remove_suffix(1);
  const std::string name(path);
  if (name.find('\\') != std::string::npos) return SetResponse(name.c_str(), 404, 0, 0);
  return Serve(name, request.form.empty() ? request.query : request.form, allow_raw, file);
}

bool SkinHandler::Serve(const std::string& name, std::string_view query, bool allow_raw, SkinFile** file) {
  // The configuration is never served, whatever the access level.
  if (EqualsWithoutCase(name, "app.json") || EqualsWithoutCase(name, "app.yaml"))
    return SetResponse(name.c_str(), 403, 0, 0);

  // This comes before the access checks, so the redirect is answered at every access level.
  if (!oauth_redirect_url_.empty() && EqualsWithoutCase(name, oauth_redirect_url_)) {
    // OAuthQueryProcess takes a terminated string, which a view does not promise.
    const std::string text(query);
    if (text.empty()) return SetResponse(name.c_str(), 400, 0, 0);
    std::string location;
    const int status = OAuthQueryProcess(text.c_str(), &location);
    if (!location.empty()) SetResponseHeader("location", location.c_str());
    return SetResponse(name.c_str(), status, 0, 0);
  }

  if (EqualsWithoutCase(name, "datastore")) {
    if (!HasAccess(kSkinContentAccessDataStore)) return SetResponse(name.c_str(), 404, 0, 0);
    std::string bytes = SkinApp_GetDataStore(nullptr);
    if (bytes.empty()) return SetResponse(name.c_str(), 404, 0, 0);
    SetResponseHeader("Content-Type", "application/json; charset=utf-8");
    // The bytes are handed over only once the head was accepted.
    if (!SetResponse(name.c_str(), 200, 0, int64_t(bytes.size()))) return false;
    MoveDataStore(std::move(bytes));
    return true;
  }

  if (!HasAccess(kSkinContentAccessFiles)) return SetResponse(name.c_str(), 404, 0, 0);

  int64_t first = 0;
  // A negative end means up to the last byte.
  int64_t last = -1;
  const std::string range = GetRequestHeader("Range");
  const bool partial = !range.empty();
  if (partial && !WebGet_HeaderValueDecodeRange(range, &first, &last)) return SetResponse(name.c_str(), 416, 0, 0);
  // A revalidation is judged from the entry's status alone: the file is
  // opened only for an answer with a body. Whatever the status cannot say
  // goes the way of the open below, as does a request without a condition.
  SkinFileStatus status;
  const Conditions conditions = ConditionsOf(this);
  // An empty entry is left to the open below, which answers it with 200 and no validators.
  if (conditions.Any() && SkinFile_Stat(name.c_str(), &status) && status.size > 0) {
    const Validators validators = ValidatorsOf(status);
    if (IsNotModified(conditions, validators)) {
      if (status.deflated) SetResponseHeader("Vary", "Accept-Encoding");
      SendValidators(this, validators);
      return SetResponse(name.c_str(), 304, 0, 0);
    }
  }
  SkinFile* entry = SkinFile_Create();
  // Range offsets count inflated bytes, so only a whole answer may send the entry raw.
  if (!partial && allow_raw && SkinHandler_AcceptsGzip(GetRequestHeader("Accept-Encoding")))
    SkinFile_SetReadRaw(entry, true);
  if (!SkinFile_Open(entry, name.c_str())) {
    SkinFile_Delete(&entry);
    return SetResponse(name.c_str(), 404, 0, 0);
  }
  const int64_t size = SkinFile_GetFilesize(entry);
  // Returns before the range arithmetic, so a range request for an empty entry also gets 200.
  if (size == 0) return Answer(this, &entry, file, SetResponse(name.c_str(), 200, 0, 0));

  const Validators validators = EntryValidators(entry);
  if (SkinFile_IsDeflated(entry)) SetResponseHeader("Vary", "Accept-Encoding");
  // Catches the revalidations that the status alone could not settle; without a condition it is
  // false.
  if (IsNotModified(conditions, validators)) {
    SendValidators(this, validators);
    SkinFile_Delete(&entry);
    return SetResponse(name.c_str(), 304, 0, 0);
  }

  int64_t length = size;
  if (partial) {
    // A negative start counts from the end: with 1000 bytes, -200 starts at 800, and -5000 is held
    // at 0.
    if (first < 0) first = std::max<int64_t>(0, size + first);
    if (first >= size) {
      SetResponseHeader("Content-Range", fmt::format("bytes */{}", size).c_str());
      SkinFile_Delete(&entry);
      return SetResponse(name.c_str(), 416, 0, 0);
    }
    // An end beyond the entry is cut: 900 to 5000 of 1000 bytes becomes 900 to 999, a length of
    // 100.
    if (last < 0 || last >= size) last = size - 1;
    length = last - first + 1;
    if (first > 0 && !SkinFile_Seek(entry, first, 0)) {
      SkinFile_Delete(&entry);
      return SetResponse(name.c_str(), 416, 0, 0);
    }
    SetResponseHeader("Content-Range", fmt::format("bytes {}-{}/{}", first, last, size).c_str());
  } else if (SkinFile_IsOpenedRaw(entry)) {
    SetResponseHeader("Content-Encoding", "gzip");
    // The raw body is shorter than the inflated one, so the announced length has to be the
    // compressed size.
    SkinFile_GetCompressedSize(entry, &length);
  }
  SendValidators(this, validators);
  SetResponseHeader("Pragma", "no-cache");
  SetResponseHeader("Cache-Control", "no-cache");
  // This overwrites the thread's date text that SendValidators used, so it has to come after that
  // call.
  const std::string& now = HttpDate(Time_GetCurrentEncodedGMT());
  if (!now.empty()) SetResponseHeader("Expires", now.c_str());
  // SetResponse runs first; if it refuses, Answer deletes the entry and `*file` stays null.
  return Answer(this, &entry, file, SetResponse(name.c_str(), partial ? 206 : 200, partial ? first : 0, length));
}

}  // namespace skin
