// core::WebRequest while its transfer runs and when it ends: header lines,
// body delivery, the receive window, range checks, redirects, completion
// and the accessors the log and the error report read.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/core.h"
#include "core/files/path-fs.h"
#include "core/files/path.h"
#include "core/formats/mime.h"
#include "core/runtime/log.h"
#include "core/runtime/time.h"
#include "core/text/str.h"
#include "core/web/url.h"
#include "core/web/webget-errors.h"
#include "core/web/webget-headers.h"
#include "core/web/webrequest.h"
#include "core/web/xcache-tracker.h"

namespace core {

namespace {

// Headers whose values are secrets; logs show "***" instead.
constexpr const char* kSecretHeaders[] = {"Authorization", "Proxy-Authorization", "Cookie", "Set-Cookie",
                                          "X-Api-Key"};

// Sending and receiving transfers of the last pass; the send-speed cap of
// every request is divided by the sending count. The sending count is read
// by requests driven off the main thread (the analytics sender).
std::atomic<int> g_sending_sibling_count{1};
int g_receiving_sibling_count = 1;
// Until this time has passed, the sibling counts may rise but not fall.
double g_sibling_count_expire = 0;

// Query and form parameters whose values are secrets.
constexpr const char* kSecretParams[] = {"password", "passwd", "pwd", "token", "access_token", "auth", "key",
                                         "apikey", "api_key", "secret", "signature", "sig"};

// A line without a colon, such as the status line or the blank line that ends a block, has no name
// to test and counts as not secret.
bool IsSecretHeader(std::string_view line) {
  const size_t colon = line.find(':');
  return colon != std::string_view::npos && core::webget::IsSecretHeaderName(line.substr(0, colon));
}

bool IsStatusSuccess(int status) { return status >= 200 && status <= 299; }

// The most of an error body a download to a file keeps in memory.
constexpr size_t kKeptErrorBody = 64 * 1024;

}  // namespace

namespace webget {

// A header block with the values of secret headers replaced by "***".
std::string MaskHeaderBlock(std::string_view block) {
  std::string masked;
  // Each pass removes at least one character from the block, so the loop ends even when the last
  // line has no line feed; that line is then taken whole.
  while (!block.empty()) {
    const size_t end = block.find('\n');
    std::string_view line = block.substr(0, end == std::string_view::npos ? block.size() : end + 1);
    block.remove_prefix(line.size());
    if (IsSecretHeader(line)) {
      // The name and the line ending stay, so a masked block still reads line by line: "Cookie:
      // a=b\r\n" becomes "Cookie: ***\r\n".
      masked.append(line.substr(0, line.find(':') + 1));
      masked.append(" ***");
      if (line.back() == '\n') masked.append(line.size() >= 2 && line[line.size() - 2] == '\r' ? "\r\n" : "\n");
    } else {
      masked.append(line);
    }
  }
  return masked;
}

bool IsSecretHeaderName(std::string_view name) {
  for (const char* secret : kSecretHeaders) {
    if (core::StringCaseEqualTo{}(name, secret)) return true;
  }
  return false;
}

bool IsSecretParamName(std::string_view name) {
  for (const char* secret : kSecretParams) {
    if (core::StringCaseEqualTo{}(name, secret)) return true;
  }
  return false;
}

// The name is tested both as written and decoded, so that "%74oken" is masked like "token".
bool IsSecretEncodedParamName(std::string_view name) {
  return IsSecretParamName(name) || IsSecretParamName(URL_DecodeString(name));
}

// Masks the password first, then rebuilds the query pair by pair and puts the fragment back
// unchanged: "?a=1&token=x#f" becomes "?a=1&token=***#f". A pair without "=" has no value to hide
// and is copied.
std::string MaskUrl(const std::string& url) {
  std::string masked = MaskUrlPassword(url);
  const size_t question = masked.find('?');
  if (question == std::string::npos) return masked;
  const size_t hash = masked.find('#', question);
  const size_t end = hash == std::string::npos ? masked.size() : hash;
  std::string query;
  size_t at = question + 1;
  // The bound is inclusive, so a query that ends in "&" gives one last empty pair. After the last
  // pair, "at" becomes end + 1 and the loop stops.
  while (at <= end) {
    size_t next = masked.find('&', at);
    if (next == std::string::npos || next > end) next = end;
    std::string_view pair(masked.data() + at, next - at);
    const size_t equals = pair.find('=');
    if (equals != std::string_view::npos && IsSecretEncodedParamName(pair.substr(0, equals))) {
      query.append(pair.substr(0, equals + 1)).append("***");
    } else {
      query.append(pair);
    }
    if (next < end) query += '&';
    at = next + 1;
  }
  return masked.substr(0, question + 1) + query + masked.substr(end);
}

// The URL with its password replaced by "***". The user information ends at
// the last "@" before the path, so a password holding "@" is masked whole.
std::string MaskUrlPassword(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const std::string_view authority = std::string_view(url).substr(start, url.find('/', start) - start);
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return url;
  const size_t colon = authority.find(':');
  // Without a colon before the "@" there is no password. In "user@host:80" the colon belongs to
  // the port, and in "user:@host" the password is empty; both come back unchanged.
  if (colon == std::string_view::npos || colon + 1 >= at) return url;
  return url.substr(0, start + colon + 1) + "***" + url.substr(start + at);
}

}  // namespace webget

std::string WebRequest::MaskedUrl() const { return webget::MaskUrlPassword(url_); }

// A higher count is taken at once. A lower one moves the stored count down by one step, and only
// in a call that comes more than a second after the previous call: with 4 stored and 1 reported,
// such a call leaves 3. Counts below 1 are raised to 1, so the stored counts can be divided by.
void WebRequest::SetSiblingCount(int sending, int receiving, double now) {
  sending = std::max(sending, 1);
  receiving = std::max(receiving, 1);
  const bool expired = g_sibling_count_expire < now;
  auto update = [expired](int count, int stored) {
    if (count > stored) return count;
    return count < stored && expired ? stored - 1 : stored;
  };
  g_sending_sibling_count = update(sending, g_sending_sibling_count.load());
  g_receiving_sibling_count = update(receiving, g_receiving_sibling_count);
  g_sibling_count_expire = now + 1.0;
}

int WebRequest::GetSendingSiblingCount() { return g_sending_sibling_count.load(); }

// Both flags are set in CurlInfo, so this answer and IsReceiving depend on the debug callback
// running, even when nothing is logged.
bool WebRequest::IsSending() const { return sent_header_ && !received_header_; }

bool WebRequest::IsReceiving() const { return received_header_ && !done_; }

// libcurl ends the transfer when a callback returns another number than the bytes it was given, so
// 0 is how a refused header stops it.
size_t WebRequest::HeaderCallback(char* data, size_t size, size_t count, void* user) {
  auto* self = static_cast<WebRequest*>(user);
  const size_t length = size * count;
  return self->ProcessHeader(std::string_view(data, length)) ? length : 0;
}

// Gets one header line per call and gathers the lines in header_block_. The blank line closes the
// block, which then goes to response_headers_ as a whole and on to CurlHeaderDone. False ends the
// transfer.
bool WebRequest::ProcessHeader(std::string_view line) {
  // Lines after body bytes are trailers, not a new response.
  if (body_started_) return true;
  // An empty block means that this line is the first of an answer, so the kind of answer is
  // settled here once.
  if (header_block_.empty()) {
    long version = 0;
    curl_easy_getinfo(easy_, CURLINFO_HTTP_VERSION, &version);
    // The proxy's answer to CONNECT comes before the server has answered
    // (no version yet).
    tunnel_answer_ = version == 0 && !curl_proxy_.empty() && line.starts_with("HTTP/");
    if (tunnel_answer_) {
      status_line_ = line.substr(0, line.find_first_of("\r\n"));
    } else if (version != 0) {
      if (line.starts_with("HTTP/")) {
        status_line_ = line.substr(0, line.find_first_of("\r\n"));
      } else {
        // Where the first line is not a status line, one is made from the protocol version alone,
        // without a status code.
        switch (version) {
          case CURL_HTTP_VERSION_1_0: status_line_ = "HTTP/1.0"; break;
          case CURL_HTTP_VERSION_1_1: status_line_ = "HTTP/1.1"; break;
          case CURL_HTTP_VERSION_2_0: status_line_ = "HTTP/2"; break;
          case CURL_HTTP_VERSION_3: status_line_ = "HTTP/3"; break;
          default: break;
        }
      }
      // A new response begins (after an interim answer).
      memory_body_.clear();
    } else {
      // File transfers carry no response of their own: one is made from the
      // file before the first byte.
      return true;
    }
  }
  // The block is built apart from response_headers_, so readers of the latter see the headers of
  // the last complete answer and not half of the next one.
  header_block_.append(line);
  if (line == "\r\n") {
    long tunnel_status = 0;
    if (tunnel_answer_ && curl_easy_getinfo(easy_, CURLINFO_HTTP_CONNECTCODE, &tunnel_status) == CURLE_OK &&
        tunnel_status / 100 == 2) {
      // The tunnel stands; the server's own answer follows.
      header_block_.clear();
      // The proxy's status line must not stand in for the one the server has yet to send.
      status_line_.clear();
      return true;
    }
    // Anything else is the answer: a 407 carries the proxy's challenge.
    *response_headers_ = header_block_;
    // The block must be empty before the next line comes, since that is how the start of a
    // following answer, such as the final one after a 103, is recognised.
    header_block_.clear();
    return CurlHeaderDone();
  }
  return true;
}

// Both write paths call this for each chunk, but it works only once: it fills response_headers_,
// and later calls return at the first test. It builds a status line and headers from the file's
// size and type, then passes them through CurlHeaderDone, so that file URLs meet the same range
// and file name steps as HTTP answers.
bool WebRequest::FileResponseBegin() {
  if (!is_file_url_ || !response_headers_->empty() || !header_block_.empty()) return true;
  if (file_ && !CompleteFileName()) return false;
  synthetic_status_ = 200;
  const char* path = nullptr;
  // A path of one character or less, such as "/" alone, names no file.
  if (!URL_ParsePathPtr(url_.c_str(), &path) || path == nullptr || std::strlen(path) <= 1) {
    printable_.Log(Printable::Severity::kError, "Invalid file URL ({})", MaskedUrl());
    return false;
  }
  std::string decoded = URL_DecodeString(path);
  Path_FixSlash(decoded, false);
  const int64_t size = Path_GetFileSize(decoded.c_str());
  if (size < 0) return false;
  // A range is asked for as soon as either bound is above 0. With a file of 100 bytes, a first
  // byte of 40 gives 206 and one of 101 gives 416, which CurlHeaderDone turns into an error.
  if (range_first_ > 0 || range_last_ > 0) synthetic_status_ = size < range_first_ ? 416 : 206;
  status_line_ = fmt::format("HTTP/1.1 {} {}", synthetic_status_, WebGet_TranslateHTTPCode(synthetic_status_));
  const Mime::MediaType& type = Mime::Find(decoded);
  std::string block = status_line_ + "\r\nServer: FileSystem\r\nConnection: Close\r\n" +
                      fmt::format("Content-Type: {}/{}\r\n", type.type, type.subtype);
  if (synthetic_status_ == 206) {
    // A last byte below 1 means "to the end of the file", and one past the end is clipped. For 100
    // bytes from 40 on, a last byte of 0 or 500 gives end 99 and length 60, while 59 gives end 59
    // and length 20.
    const int64_t end = range_last_ < 1 || size - 1 < range_last_ ? size - 1 : range_last_;
    const int64_t length = range_last_ < 1 ? size - range_first_ : std::min(size - 1, range_last_) - range_first_ + 1;
    block += fmt::format("Content-Range: bytes {}-{}/{}\r\nContent-Length: {}\r\n", range_first_, end, size, length);
  } else {
    block += fmt::format("Content-Length: {}\r\n", size);
  }
  *response_headers_ = block + "\r\n";
  return CurlHeaderDone();
}

// Runs once a header block is complete, before body bytes are stored. It settles the status, then
// asks the cache, then the observer, then checks the range, and last prepares the file. False from
// here ends the transfer.
bool WebRequest::CurlHeaderDone() {
  PrintHeaders(false);
  // A status set by this class goes before the one libcurl knows. The proxy's CONNECT status is
  // the last choice: when the proxy refuses the tunnel, no server has answered and the response
  // code is 0.
  int status = synthetic_status_;
  if (status == 0) {
    long code = 0;
    if (curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code != 0) {
      status = static_cast<int>(code);
    } else if (!curl_proxy_.empty() && curl_easy_getinfo(easy_, CURLINFO_HTTP_CONNECTCODE, &code) == CURLE_OK) {
      status = static_cast<int>(code);
    }
  }
  // Interim answers (100, 103) are followed by the final one.
  if (status >= 100 && status < 200) return true;
  // -1 means that no body length is known from a range, and IsBodyCut then reports false. It is
  // reset for each answer so that a length from an earlier one does not stay.
  range_body_length_ = -1;
  // When the cache has dealt with the headers, the length, range and file steps below are skipped.
  // The observer is told here only if the answer is served from the cache, and its refusal still
  // ends the transfer.
  if (CacheHeaderDone(status)) {
    return !served_from_cache_ || observer_ == nullptr || observer_->ResponseHeaderDone(this, status);
  }
  curl_off_t length = -1;
  // A stored answer's length is the one its headers give.
  if (!cache_reading_) curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  content_length_ = length;
  // libcurl gives -1 for an unknown length. The header is the second source, and without it
  // content_length_ stays negative.
  if (content_length_ < 0) {
    if (auto value = webget::HeaderGetValue(*response_headers_, "Content-Length")) {
      content_length_ = std::strtoll(std::string(*value).c_str(), nullptr, 10);
    }
  }
  XCacheTrack();
  if (observer_ != nullptr && !observer_->ResponseHeaderDone(this, status)) return false;

  // Both bounds at 0 mean that no range was asked for, and the answer is then not checked against
  // one.
  if (range_first_ != 0 || range_last_ != 0) {
    if (status == 200) {
      // A full answer is accepted only when its length equals that of the range asked for: bytes 0
      // to 99 need a length of 100.
      if (range_last_ - range_first_ + 1 != content_length_) {
        SetErrorCode(kWebGetErrorRangeNotSupported, 0);
        return false;
      }
    } else if (status == 206) {
      int64_t first = 0;
      int64_t last = -1;
      // The first byte must match exactly. The last is compared only when one was asked for, so an
      // end clipped by the server fails: asking for 0 to 99 of a 50 byte file brings 0 to 49 and
      // is refused.
      if (!WebGet_HeaderDecodeContentRange(*response_headers_, &first, &last) || first != range_first_ ||
          (range_last_ != 0 && last != range_last_)) {
        SetErrorCode(kWebGetErrorBadByteRange, 0);
        return false;
      }
      if (file_) file_->SetPartial(true, first);
      // A known end must be reached: a body that stops before it is a cut
      // transfer even where the server sent no length to hold it to.
      if (last >= first) range_body_length_ = last - first + 1;
    } else if (status == 416) {
      SetErrorCode(kWebGetErrorBadByteRange, 0);
      return false;
    }
  }
  // The order matters here: the writer first learns whether the body is partial, then gets the
  // target directory, then reads the headers for a name, and only after that is the final name
  // settled. Error answers skip this, since their body goes to memory.
  if (file_ && (status == 200 || status == 206)) {
    if (status == 200) file_->SetPartial(false);
    // A directory target: the answer may name the file.
    if (webget::EndsInSeparator(output_file_name_)) file_->SetFileName(output_file_name_);
    file_->InspectHeaders(*response_headers_);
    if (!CompleteFileName()) return false;
    // An empty body brings no bytes to CurlWriteFile, so the writer gets its one empty push here.
    if (content_length_ == 0 && !file_->Push("", 0)) return false;
  }
  // An encoded body counts as binary even if its type is text, because the debug log sees the
  // bytes before they are decoded.
  const std::string_view encoding = webget::HeaderGetValue(*response_headers_, "Content-Encoding").value_or("");
  const std::string_view type = webget::HeaderGetValue(*response_headers_, "Content-Type").value_or("");
  body_is_text_ = encoding.empty() && Mime::ContainsText(type);
  return true;
}

// Answers from the cache, from local files and from localhost are not passed to the tracker.
void WebRequest::XCacheTrack() {
  if (served_from_cache_ || is_file_url_ || is_localhost_) return;
  const std::string url = GetUrl();
  XCacheTracker::Get().ReadHeaders(URL_ParseHost(url.c_str(), true), *response_headers_);
}

// Settles the output name. A full name is kept; a directory is completed with the writer's name or
// else the URL's, so "dl/" and "a.zip" give "dl/a.zip"; an empty one takes the writer's name, then
// the URL's. Without any name it logs an error and returns false. A second call finds a full name
// and keeps it.
bool WebRequest::CompleteFileName() {
  char* effective = nullptr;
  if (curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || effective == nullptr) return false;
  const std::optional<std::string> url_name = webget::SafeFileName(URL_ParseFilename(effective));
  std::string name = output_file_name_;
  if (webget::EndsInSeparator(name)) {
    const std::string& writer_name = file_->GetFileName();
    // The writer's name is used only if it begins with the target directory and goes on to name a
    // file; otherwise the URL's name is tried.
    if (!writer_name.empty() && !webget::EndsInSeparator(writer_name) && writer_name.starts_with(name)) {
      name = writer_name;
    } else if (url_name) {
      name += *url_name;
    }
    if (webget::EndsInSeparator(name)) {
      printable_.Log(Printable::Severity::kError, "Invalid file name [{}][{}]", name,
                     webget::MaskUrlPassword(effective));
      return false;
    }
  } else if (name.empty()) {
    name = !file_->GetFileName().empty() ? file_->GetFileName() : url_name.value_or("");
    if (name.empty()) {
      printable_.Log(Printable::Severity::kError, "No file name set [{}]", webget::MaskUrlPassword(effective));
      return false;
    }
  }
  // The writer and the request must hold the same name, since later calls start from
  // output_file_name_.
  file_->SetFileName(name);
  output_file_name_ = name;
  return true;
}

// Shortens the chunk to what the limit still allows and records the size error when it had to cut.
// With a limit of 1000 and 900 counted, a chunk of 200 becomes 100 and the result is false. A
// limit of 0 or less means no limit.
bool WebRequest::LimitBody(size_t* length) {
  if (limit_body_size_ <= 0) return true;
  // Downloads to a file need a counter of their own, because their bytes do not stay in
  // memory_body_.
  const int64_t counted = file_ ? body_counted_ : static_cast<int64_t>(memory_body_.size());
  const int64_t room = limit_body_size_ - counted;
  bool within = true;
  if (room < 0 || room < static_cast<int64_t>(*length)) {
    OnFileError(kWebGetErrorSizeLimit, 0);
    *length = room < 0 ? 0 : static_cast<size_t>(room);
    within = false;
  }
  if (file_) body_counted_ += static_cast<int64_t>(*length);
  return within;
}

size_t WebRequest::WriteCallback(char* data, size_t size, size_t count, void* user) {
  return static_cast<WebRequest*>(user)->CurlWrite(data, size * count);
}

size_t WebRequest::WriteFileCallback(char* data, size_t size, size_t count, void* user) {
  return static_cast<WebRequest*>(user)->CurlWriteFile(data, size * count);
}

// Takes body bytes that do not go to the file: the observer is offered those of a successful
// answer first, and what it does not handle is kept in memory.
size_t WebRequest::CurlWrite(const char* data, size_t length) {
  if (!FileResponseBegin()) return 0;
  // This test has to come before any counting: a paused chunk is delivered again, and its bytes
  // would otherwise be counted twice.
  if (observer_ != nullptr && IsStatusSuccess(GetHttpCode()) && !observer_->ResponseBodyRoom(this)) {
    // The same bytes come again once the pool resumes the transfer.
    body_paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  // From here on ProcessHeader ignores header lines.
  body_started_ = true;
  // The result is not needed: a shortened chunk makes this method return fewer bytes than it was
  // given, and libcurl then ends the transfer.
  LimitBody(&length);
  bytes_received_ += static_cast<int64_t>(length);
  const int status = GetHttpCode();
  if (IsStatusSuccess(status) && observer_ != nullptr) {
    const std::optional<bool> consumed = observer_->ResponseBodyFill(this, data, static_cast<int>(length));
    // No value means that the observer left the bytes alone and they go to memory below. False
    // means that it failed, and 0 ends the transfer.
    if (consumed) return *consumed ? length : 0;
  }
  // Downloads to a file keep only the start of an error body: the error
  // report prints a few hundred bytes of it, and a body can be huge.
  size_t kept = length;
  // The inner minimum keeps the unsigned subtraction from wrapping once the limit is passed. With
  // 60000 of 65536 bytes held, a chunk of 16384 keeps 5536; with the limit reached it keeps none.
  if (file_) kept = std::min(length, kKeptErrorBody - std::min(kKeptErrorBody, memory_body_.size()));
  memory_body_.insert(memory_body_.end(), data, data + kept);
  storage_meter_.ReportWrite(static_cast<int>(kept));
  // The full length is returned, not the kept one, so that dropping the rest of an error body does
  // not look like a failed write.
  return length;
}

size_t WebRequest::CurlWriteFile(const char* data, size_t length) {
  if (!FileResponseBegin()) return 0;
  // The body of an error answer must not end up in the target file; CurlWrite keeps its start in
  // memory for the error report.
  if (!IsStatusSuccess(GetHttpCode())) return CurlWrite(data, length);
  body_started_ = true;
  // A write that failed ends the transfer.
  if (error_code_.load() != 0) return 0;
  const size_t asked = length;
  LimitBody(&length);
  // The part of a chunk that fits the size limit is still pushed; the short count returned below
  // then ends the transfer.
  if (!file_->Push(data, length)) return 0;
  bytes_received_ += static_cast<int64_t>(length);
  return length < asked ? length : asked;
}

int WebRequest::ProgressCallback(void* user, curl_off_t, curl_off_t dl_now, curl_off_t, curl_off_t ul_now) {
  return static_cast<WebRequest*>(user)->CurlProgress(dl_now, ul_now);
}

// The result is always 0, which lets the transfer go on; errors stop it through the header and
// write callbacks instead.
int WebRequest::CurlProgress(int64_t downloaded, int64_t uploaded) {
  if (is_file_url_) return 0;
  if (!is_localhost_ && (downloaded > 0 || uploaded > 0)) UpdateSendCap();
  if (file_) {
    // The window weighs the writes still waiting for the disk, so a slow disk holds back the
    // network instead of filling memory.
    switch (window_.OnProgress(file_->GetPendingWrites(), downloaded > 0)) {
      case webget::ReceiveWindow::Action::kPause: curl_easy_pause(easy_, CURLPAUSE_RECV); break;
      case webget::ReceiveWindow::Action::kResume: curl_easy_pause(easy_, CURLPAUSE_CONT); break;
      case webget::ReceiveWindow::Action::kNone: break;
    }
  }
  return 0;
}

// Returns true when the transfer is not held back. Two kinds of pause are handled: one asked for
// by the observer in CurlWrite, and one from the receive window of a file download.
bool WebRequest::MaybeResume() {
  if (body_paused_) {
    if (observer_ == nullptr || observer_->ResponseBodyRoom(this)) {
      // Cleared before the call below, because libcurl may deliver the held bytes from inside it.
      // CurlWrite can then pause again and set the flag, which the return value has to show.
      body_paused_ = false;
      curl_easy_pause(easy_, CURLPAUSE_CONT);
    }
    return !body_paused_;
  }
  if (!file_) return true;
  bool resume = false;
  if (!window_.MaybeResume(file_->GetPendingWrites(), Time_GetCurrent(), &resume)) return false;
  if (resume) curl_easy_pause(easy_, CURLPAUSE_CONT);
  return true;
}

// A result other than 0 makes libcurl fail the transfer before the name is looked up.
int WebRequest::ResolverStartCallback(void*, void*, void* user) {
  auto* self = static_cast<WebRequest*>(user);
  char* effective = nullptr;
  if (curl_easy_getinfo(self->easy_, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || effective == nullptr) {
    return 1;
  }
  // The milliseconds from the start of the request to its name lookup, which GetTimings reports as
  // blocked.
  self->resolve_delay_ = (Time_GetCurrentEncodedGMT() - self->start_time_) * 1000.0;
  self->network_meter_.ResetCounters();
  self->storage_meter_.ResetCounters();
  return 0;
}

int WebRequest::DebugCallback(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  static_cast<WebRequest*>(user)->CurlInfo(type, std::string_view(data, size));
  return 0;
}

// Does two things: it keeps the sending and receiving flags and the network meter up to date at
// every verbose level, and it writes the log. Only header and body bytes are counted; other kinds,
// such as TLS records, fall to the default case.
void WebRequest::CurlInfo(curl_infotype type, std::string_view text) {
  const int size = static_cast<int>(text.size());
  switch (type) {
    case CURLINFO_HEADER_IN:
    case CURLINFO_DATA_IN:
      received_header_ = true;
      if (!is_localhost_) network_meter_.ReportRead(size);
      break;
    case CURLINFO_HEADER_OUT:
    case CURLINFO_DATA_OUT:
      sent_header_ = true;
      if (!is_localhost_) network_meter_.ReportWrite(size);
      break;
    default:
      break;
  }
  const int verbose = printable_.GetVerboseLevel();
  if (type == CURLINFO_HEADER_OUT) {
    // A block that is already there is kept, so later request headers do not replace the first.
    if (request_headers_->empty()) request_headers_->assign(text);
    if (always_log_headers_ || verbose > 7) PrintHeaders(true);
  } else if (type == CURLINFO_TEXT) {
    // HTTP/2 request headers arrive as informational lines:
    // "h2 [name: value]", "h2h3 [name: value]" or "[HTTP/2] [1] [name: value]".
    std::string_view inner;
    for (std::string_view prefix : {"h2 [", "h2h3 ["}) {
      if (text.starts_with(prefix)) inner = text.substr(prefix.size());
    }
    if (inner.empty() && text.starts_with("[HTTP/2] [")) {
      // The search starts after the 10 characters of "[HTTP/2] [", so it finds the bracket pair
      // behind the stream number: "[HTTP/2] [1] [accept: x]" leaves "accept: x]". Lines without
      // such a pair are logged as plain text.
      const size_t open = text.find("] [", 10);
      if (open != std::string_view::npos) inner = text.substr(open + 3);
    }
    if (!inner.empty()) {
      inner = StringTrim(inner, "\r\n");
      if (inner.ends_with(']')) inner.remove_suffix(1);
      request_headers_->append(inner).append("\r\n");
    } else if (verbose >= 0) {
      std::string line(StringTrim(text));
      // The library reports each cookie it stores with its value.
      if (line.starts_with("Added cookie ") || line.starts_with("Replaced cookie ")) {
        // The line is cut after the first "=", which also drops what follows the value. A line
        // without "=" is kept and still gets the stars.
        line = line.substr(0, line.find('=') == std::string::npos ? line.size() : line.find('=') + 1) + "***";
      }
      printable_.Log(0, "{}", webget::MaskHeaderBlock(line));
    }
  } else if (type == CURLINFO_DATA_OUT && verbose >= 8) {
    printable_.Log(8, "---- POST Data Size ({}) ----", attempt_body_ ? attempt_body_->size() : 0);
    const std::string content_type = GetAssignedHeaderValue("Content-Type");
    // A body without a content type counts as a form, the type libcurl gives a POST by default.
    // Encoded bodies are logged by size only.
    if (GetAssignedHeaderValue("Content-Encoding").empty() &&
        Mime::ContainsText(content_type.empty() ? "application/x-www-form-urlencoded" : content_type)) {
      printable_.Log(8, "{}", text);
      printable_.Log(8, "---- POST Data End ----");
    } else {
      printable_.Log(8, "<{} binary bytes>", text.size());
    }
  } else if (type == CURLINFO_DATA_IN && verbose >= 9) {
    const int status = GetHttpCode();
    const bool failing = status != 0 && !IsStatusSuccess(status);
    const bool first = bytes_received_ == 0;
    // Level 11 and up logs every chunk, level 10 the first chunk and those of failed answers,
    // level 9 only those of failed answers. A status of 0 means no answer yet and does not count
    // as failed.
    if (verbose >= 11 || (verbose == 10 && (first || failing)) || (verbose == 9 && failing)) {
      printable_.Log(9, "---- Response Body Chunk Size ({}) ----", text.size());
      if (body_is_text_) {
        printable_.Log(9, "{}", text);
        printable_.Log(9, "---- Response Body Chunk End ----");
      } else {
        printable_.Log(9, "<{} binary bytes at {}>", text.size(), bytes_received_);
      }
    }
  }
}

void WebRequest::PrintHeaders(bool request) const {
  const int verbose = printable_.GetVerboseLevel();
  // Requests need a level above 7 or always_log_headers_, responses level 7 or more. At level 7
  // only the responses are printed.
  if (request ? !(always_log_headers_ || verbose > 7) : verbose < 7) return;
  const char* which = request ? "Request" : "Response";
  printable_.Log(Printable::Severity::kDebug, "---- Header {} Begin --", which);
  printable_.Log(Printable::Severity::kDebug, "{}",
                 webget::MaskHeaderBlock(request ? *request_headers_ : *response_headers_));
  printable_.Log(Printable::Severity::kDebug, "---- Header {} End --", which);
}

bool WebRequest::GetErrorCode(int* code, int* sub_code) const {
  if (code != nullptr) *code = error_code_.load();
  if (sub_code != nullptr) *sub_code = error_sub_code_.load();
  return error_code_.load() != 0;
}

// A later code replaces an earlier one, and code 0 clears the error. The result tells whether an
// error is now set.
bool WebRequest::SetErrorCode(int code, int sub_code) {
  error_code_.exchange(code);
  error_sub_code_.exchange(sub_code);
  // A local file that cannot be read shows up as a 404, so that callers who look at the status
  // treat it like a missing page.
  if (is_file_url_ && code == kWebGetErrorNetwork && sub_code == CURLE_FILE_COULDNT_READ_FILE) {
    synthetic_status_ = 404;
  }
  return code != 0;
}

// A status set by this class hides libcurl's until it is put back to 0. The result is 0 when there
// has been no answer.
int WebRequest::GetHttpCode() const {
  if (synthetic_status_ != 0) return synthetic_status_;
  long code = 0;
  if (curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) return 0;
  return static_cast<int>(code);
}

int WebRequest::GetConnectCode() const {
  long code = 0;
  return curl_easy_getinfo(easy_, CURLINFO_HTTP_CONNECTCODE, &code) == CURLE_OK ? static_cast<int>(code) : 0;
}

long WebRequest::GetHttpVersion() const {
  long version = 0;
  curl_easy_getinfo(easy_, CURLINFO_HTTP_VERSION, &version);
  return version;
}

// With a Content-Range of 100 to 199 the expected length is 100, so 60 received bytes count as
// cut. Without a known length the result is false.
bool WebRequest::IsBodyCut() const { return range_body_length_ >= 0 && bytes_received_ < range_body_length_; }

bool WebRequest::IsOk() const { return done_ && error_code_.load() == 0 && IsStatusSuccess(GetHttpCode()); }

bool WebRequest::HasResponseHeader(const char* name) const {
  return !webget::HeaderFind(*response_headers_, name).empty();
}

// No value means that the header is absent, while a header with an empty value gives an empty
// string.
std::optional<std::string> WebRequest::GetResponseHeader(const char* name) const {
  const std::optional<std::string_view> value = webget::HeaderGetValue(*response_headers_, name);
  if (!value) return std::nullopt;
  return std::string(StringTrim(*value));
}

// libcurl's method is preferred because RedirectMaybe can turn a POST into a GET without changing
// type_.
int WebRequest::GetType() const {
  char* method = nullptr;
  if (initialized_ && curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_METHOD, &method) == CURLE_OK && method != nullptr) {
    return WebGet_TranslateRequestTypeString(method);
  }
  return type_;
}

std::string WebRequest::GetRedirectUrl() const {
  char* url = nullptr;
  return curl_easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &url) == CURLE_OK && url != nullptr ? url : "";
}

std::string WebRequest::GetContentType() const {
  char* type = nullptr;
  return curl_easy_getinfo(easy_, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr ? type : "";
}

std::string WebRequest::GetPrimaryIP() const {
  char* ip = nullptr;
  return curl_easy_getinfo(easy_, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip != nullptr ? ip : "";
}

long WebRequest::GetPrimaryPort() const {
  long port = 0;
  curl_easy_getinfo(easy_, CURLINFO_PRIMARY_PORT, &port);
  return port;
}

int64_t WebRequest::GetFileTime() const {
  curl_off_t time = -1;
  curl_easy_getinfo(easy_, CURLINFO_FILETIME_T, &time);
  return time;
}

// libcurl's times all count from the start of the transfer, so the length of a phase is the
// difference of two. With name lookup at 10, connect at 30, TLS at 80, pretransfer at 81, first
// byte at 150 and total 200, this gives send 1, wait 69, receive 50, ssl 70 and connect 20.
WebRequest::Timings WebRequest::GetTimings() const {
  Timings timings;
  timings.start = start_time_;
  timings.blocked = resolve_delay_;
  auto milliseconds = [this](CURLINFO info) {
    double seconds = 0;
    curl_easy_getinfo(easy_, info, &seconds);
    return seconds * 1000.0;
  };
  const double total = milliseconds(CURLINFO_TOTAL_TIME);
  // No total means that nothing was measured; only the start and the blocked time are then filled
  // in.
  if (total == 0) return timings;
  timings.total = total;
  timings.dns = milliseconds(CURLINFO_NAMELOOKUP_TIME);
  timings.connect = is_file_url_ ? -1 : milliseconds(CURLINFO_CONNECT_TIME);
  char* scheme = nullptr;
  curl_easy_getinfo(easy_, CURLINFO_SCHEME, &scheme);
  if (scheme != nullptr && String_CompareBeginningWithoutCase(scheme, "https")) {
    timings.ssl = milliseconds(CURLINFO_APPCONNECT_TIME);
  }
  double pre = milliseconds(CURLINFO_PRETRANSFER_TIME);
  double start = milliseconds(CURLINFO_STARTTRANSFER_TIME);
  if (is_file_url_) {
    timings.connect = start;
    std::swap(pre, start);
  }
  timings.receive = total - start;
  timings.wait = start - pre;
  // Must come before the two lines below, which take the name lookup out of the values that this
  // one still needs in full.
  timings.send = pre - (timings.ssl > 0 ? timings.ssl : timings.connect);
  if (timings.ssl >= timings.dns) timings.ssl -= timings.dns;
  if (timings.connect >= timings.dns) timings.connect -= timings.dns;
  return timings;
}

// Null for downloads to a file, even when memory_body_ holds the start of an error body;
// GetBodyPrintable can still show that.
const std::vector<uint8_t>* WebRequest::GetStream() const { return file_ ? nullptr : &memory_body_; }

bool WebRequest::IsWritingFile() const { return file_ && file_->IsPendingWrite(); }

// The position in the whole file, not in this transfer: a download resumed at 1000 with 200 bytes
// written is at 1200. There is no value until the writer knows where it starts.
std::optional<int64_t> WebRequest::GetFilePosition() const {
  if (!file_) return std::nullopt;
  const std::optional<int64_t> start = file_->GetStartPosition();
  if (!start) return std::nullopt;
  return *start + file_->GetBytesWritten();
}

std::string WebRequest::GetBodyPrintable(int limit) const {
  if (memory_body_.empty() || limit <= 0) return {};
  const size_t count = std::min(memory_body_.size(), static_cast<size_t>(limit));
  for (size_t i = 0; i < count; ++i) {
    const unsigned char c = memory_body_[i];
    // One unprintable byte within the limit turns the whole result into the marker, itself cut to
    // the same count. In the "C" locale bytes above 127 are not printable, so text with such UTF-8
    // characters counts as binary.
    if (!std::isprint(c) && !std::isspace(c)) return std::string("<Binary data>").substr(0, count);
  }
  return std::string(memory_body_.begin(), memory_body_.begin() + static_cast<std::ptrdiff_t>(count));
}

// Feeds body bytes through the same path as libcurl's callbacks. A null pointer is accepted only
// with length 0. True means that every byte was taken, so a pause asked for by the observer also
// gives false.
bool WebRequest::PushBody(const void* bytes, int length) {
  if (length < 0 || (bytes == nullptr && length > 0)) return false;
  const auto* data = static_cast<const char*>(bytes);
  if (!file_) return CurlWrite(data, static_cast<size_t>(length)) == static_cast<size_t>(length);
  // The name is normally settled in CurlHeaderDone, which need not have run when bytes are pushed
  // by hand.
  if (file_->GetFileName().empty() && !CompleteFileName()) return false;
  return CurlWriteFile(data, static_cast<size_t>(length)) == static_cast<size_t>(length);
}

void WebRequest::AddResponseHeader(const char* name, const char* value) {
  CHECK_POINTER(name);
  CHECK_POINTER(value);
  // A line break inside a name or value would start another header, so such a pair is dropped
  // without an error.
  if (std::strpbrk(name, "\r\n") != nullptr || std::strpbrk(value, "\r\n") != nullptr) return;
  response_headers_->append(fmt::format("{}: {}\r\n", name, value));
}

void WebRequest::SetResponseStatus(int code) {
  synthetic_status_ = code;
  status_line_ = fmt::format("HTTP/1.1 {} {}", code, WebGet_TranslateHTTPCode(code));
}

// Passes on synthetic_status_, so SetResponseStatus has to come first. The range checks and the
// file naming of CurlHeaderDone do not run here, and the observer's answer is not used.
void WebRequest::RaiseHeaderDone() {
  if (file_) file_->SetPartial(synthetic_status_ == 206, range_first_);
  if (observer_ != nullptr) observer_->ResponseHeaderDone(this, synthetic_status_);
}

// Returns true when the handle has been set up for the next URL and the transfer has to run again.
// False means that the current answer stands, either because it is no redirect to follow or
// because of an error.
bool WebRequest::RedirectMaybe() {
  const int status = GetHttpCode();
  if (status != 301 && status != 302 && status != 303 && status != 307) return false;
  std::string target = GetRedirectUrl();
  if (target.empty()) {
    const std::optional<std::string> location = GetResponseHeader("Location");
    if (!location || location->empty()) return false;
    // Joined with the current URL, so a relative Location such as "/b" works too.
    target = URL_Join(GetUrl(), *location);
  }
  // Only HTTP(S) targets: a Location may not turn a download into a read of
  // a local file or into another protocol.
  if (!URL_CompareProtocol(target.c_str(), "http") && !URL_CompareProtocol(target.c_str(), "https")) {
    printable_.Log(Printable::Severity::kWarning, "Redirect to another scheme not followed [{}]",
                   webget::MaskUrlPassword(target));
    return false;
  }
  ++redirect_count_;
  // With a limit of 5, five redirects are followed and the sixth sets the error.
  if (redirect_count_ > redirect_limit_) {
    printable_.Log(Printable::Severity::kError, "Redirect limit reached [{} > {}]", redirect_count_, redirect_limit_);
    SetErrorCode(kWebGetErrorRedirectLimit, 0);
    return false;
  }
  // The redirect itself is an answer to store for the URL asked.
  CacheResponse();
  // A HEAD stays a HEAD: as a GET it would fetch the whole body.
  if (status != 307 && type_ != kWebGetRequestHead) {
    // A POST answered with 301, 302 or 303 goes on as a GET without its body; 307 repeats the
    // method and the body.
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    attempt_body_.reset();
  }
  // Read before ReplaceUrl changes the URL, since the origin check needs both.
  const std::string old_url = GetUrl();
  // Credentials belong to one origin: scheme, host and port.
  const bool same_origin = URL_ParseProtocol(old_url.c_str()) == URL_ParseProtocol(target.c_str()) &&
                           URL_CompareHosts(old_url.c_str(), target.c_str()) &&
                           URL_ParsePort(old_url.c_str()) == URL_ParsePort(target.c_str());
  if (!same_origin) {
    headers_ = WebRequestHeadersWithout(
        headers_, [](const char* line, const void*) {
          return String_CompareBeginningWithoutCase(line, "Authorization") ||
                 String_CompareBeginningWithoutCase(line, "X-API-Key");
        },
        nullptr);
    // libcurl keeps the pointer to the header list instead of copying it, so it has to be given
    // the new list.
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
  }
  // The target is taken as the server wrote it: no macros, no rules.
  ReplaceUrl(target, true);
  curl_easy_setopt(easy_, CURLOPT_URL, url_.c_str());
  // Asked for after ReplaceUrl, when the request already holds its new URL. A null option removes
  // the cookies set for the previous one; libcurl copies the string, so the local may go.
  const std::string cookies = CookieGetOutput();
  curl_easy_setopt(easy_, CURLOPT_COOKIE, cookies.empty() ? nullptr : cookies.c_str());
  ClearResponse();
  status_line_.clear();
  // A status left over from this answer would hide the one of the next.
  synthetic_status_ = 0;
  bytes_received_ = 0;
  return true;
}

void WebRequest::SetIsDone() {
  // Every write is on disk (or has failed) before the request reports done.
  if (file_) file_->Join();
  CacheResponse();
  // Counts a body that was put in memory without passing through CurlWrite.
  bytes_received_ = std::max(bytes_received_, static_cast<int64_t>(memory_body_.size()));
  // A second call must not tell the observer again. done_ is set before the observer runs, so that
  // IsOk already gives the final answer inside RequestDone.
  const bool was_done = done_;
  done_ = true;
  if (!was_done && observer_ != nullptr) observer_->RequestDone(this);
}

}  // namespace core
