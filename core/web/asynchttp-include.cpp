// core::AsyncHTTPStruct: the "include" list of a loaded document, its bounds
// and the merge of the included documents.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/text/str.h"
#include "core/web/asynchttp.h"
#include "core/web/url.h"
#include "core/web/webrequest.h"
#include "core/web/webget-errors.h"

namespace core {

namespace {

constexpr int kMaxDepth = 8;
constexpr int kMaxLoads = 64;

}  // namespace

namespace asynchttp {

bool SameOrigin(const std::string& a, const std::string& b) {
  return String_CompareWithoutCase(std::string(URL_ParseProtocol(a.c_str())).c_str(),
                                   std::string(URL_ParseProtocol(b.c_str())).c_str()) &&
         URL_CompareHosts(a.c_str(), b.c_str()) && URL_ParsePort(a.c_str()) == URL_ParsePort(b.c_str());
}

// A file: include must name a file below the first document's directory.
static bool InsideDirectory(const std::string& root, const std::string& url) {
  const std::string directory = URL_DecodeString(URL_ParsePath(root.c_str(), true));
  const std::string path = URL_DecodeString(URL_ParsePath(url.c_str(), false));
  if (directory.empty() || path.size() <= directory.size() || path.compare(0, directory.size(), directory) != 0) {
    return false;
  }
  // Decoded dots that the join did not see as a segment.
  const std::string rest = "/" + path.substr(directory.size()) + "/";
  return rest.find("/../") == std::string::npos && rest.find("/./") == std::string::npos;
}

bool IncludeWithinRoot(const std::string& root, const std::string& url) {
  return SameOrigin(root, url) && (!URL_CompareProtocol(url.c_str(), "file") || InsideDirectory(root, url));
}

}  // namespace asynchttp

// Why the first document's loads may not include `url`; empty when they may.
std::string AsyncHTTPStruct::IncludeRefusal(const std::string& url, int planned) const {
  const std::string& root = scope_->root_url;
  if (depth_ + 1 > kMaxDepth) return "more than 8 levels of includes";
  if (scope_->loads + planned >= kMaxLoads) return "more than 64 includes";
  if (!asynchttp::SameOrigin(root, url)) return "not on the first document's server";
  if (!asynchttp::IncludeWithinRoot(root, url)) return "outside the first document's directory";
  if (scope_->seen.contains(url)) return "loaded twice";
  return "";
}

void AsyncHTTPStruct::StartInclude(const std::string& url) {
  scope_->seen.insert(url);
  ++scope_->loads;
  auto child = std::make_unique<AsyncHTTPStruct>();
  child->parent_ = this;
  child->scope_ = scope_;
  child->depth_ = depth_ + 1;
  child->parser_kind_ = parser_kind_;
  child->cache_store_ = cache_store_;
  child->cert_store_ = cert_store_;
  child->event_queue_ = event_queue_;
  child->limit_size_ = limit_size_;
  child->report_error_ = report_error_;
  // Trust by digest covers this document's bytes, not what it names.
  const bool verify = verify_ || !digest_.empty();
  AsyncHTTPStruct* started = child.get();
  {
    std::lock_guard hold(include_lock_);
    includes_.push_back({std::move(child)});
  }
  AsyncHTTP_Load(started, url, verify);
}

void AsyncHTTPStruct::IncludeStep() {
  std::vector<std::string> texts;
  void* list = nullptr;
  const char* single = nullptr;
  if (Dictionary_GetListByPath(result_, "include", &list)) {
    Dictionary_EnumerateListString(result_, "include", [&](const char* text) {
      texts.emplace_back(text);
      return true;
    });
  } else if (Dictionary_GetStringPtrByKey(result_, "include", &single)) {
    texts.emplace_back(single);
  }
  Dictionary_RemoveByKey(result_, "include");
  if (texts.empty()) return Complete(0, 0);
  // Every address is checked before any load starts: one refused fails
  // the whole document.
  std::vector<std::string> urls;
  for (const std::string& text : texts) {
    const std::string url = URL_Join(url_, text);
    std::string refusal = IncludeRefusal(url, static_cast<int>(urls.size()));
    if (refusal.empty() && std::find(urls.begin(), urls.end(), url) != urls.end()) refusal = "loaded twice";
    if (!refusal.empty()) {
      printable_.Log(Printable::Severity::kError, "Include refused [{}]: {}", webget::MaskUrlPassword(url), refusal);
      return Complete(kWebGetErrorInvalidContent, 0);
    }
    urls.push_back(url);
  }
  for (const std::string& url : urls) StartInclude(url);
}

bool AsyncHTTPStruct::IncludesEvent(void* user) {
  static_cast<AsyncHTTPStruct*>(user)->IncludesFinished();
  return true;
}

void AsyncHTTPStruct::IncludesFinished() {
  std::vector<Include> done;
  {
    std::lock_guard hold(include_lock_);
    if (includes_.empty()) return;
    for (const Include& include : includes_) {
      if (include.loader->busy_ != 0) return;
    }
    done.swap(includes_);
  }
  // In list order, whatever order they finished in: a key two includes
  // set always ends with the later one's value.
  int code = 0;
  int sub_code = 0;
  for (const Include& include : done) {
    int child_code = 0;
    int child_sub_code = 0;
    AsyncHTTP_GetLastError(include.loader.get(), &child_code, &child_sub_code);
    if (child_code != 0) {
      if (code == 0) {
        code = child_code;
        sub_code = child_sub_code;
      }
      continue;
    }
    Dictionary_Merge(result_, AsyncHTTP_GetDictionaryHandle(include.loader.get()), kDictionaryMergeOverwrite);
  }
  done.clear();
  Complete(code, sub_code);
}

}  // namespace core
