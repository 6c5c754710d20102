/*
 * Turns the cache headers of one response into a chain of node and verdict entries and counts that
 * chain in two dictionary trees. ReadHeaders parses before it takes the lock, trying three header
 * readers in turn, then hands the chain to MergeHeaderChain under mutex_. The trees and the path
 * numbers per host belong together: CreateLocked builds the trees on demand, and Release drops all
 * three at once. The reporting methods walk or print the same trees under the same mutex, so
 * counting waits while a report runs.
 */
#include "core/web/xcache-tracker.h"

#include <cstdlib>
#include <functional>

#include "core/data/dictionary.h"
#include "core/runtime/cmdline.h"
#include "core/runtime/log.h"
#include "core/text/str.h"
#include "core/web/analytics.h"
#include "core/web/diagnostics-file.h"
#include "core/web/webget-headers.h"

namespace core {

namespace {

// The cut comes before KeyName adds its prefix, so a stored key can reach 129 bytes.
constexpr size_t kMaxNameBytes = 128;
// Bounds the depth of the per-host tree too: an entry adds two levels, so a path ends at most 16
// levels below its host, which also limits the recursion in SendAnalyticsEvent.
constexpr size_t kMaxEntries = 8;
constexpr int kMaxPathsPerHost = 256;
constexpr const char* kOther = "_other";

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A server's text as a key of our trees: never private, never a counter.
std::string KeyName(std::string_view text) {
  std::string name(text.substr(0, kMaxNameBytes));
  // A verb's Dictionary holds its counters next to the nodes of the following tier, so a node
  // called "requests" would collide with the counter; it is stored as "_requests". An empty name
  // becomes "_".
  if (name.empty() || name[0] == '#' || name[0] == '.' || name == "requests" || name == "bytes" ||
      name == "responsesWithBytes") {
    name.insert(name.begin(), '_');  // (a text literal here trips GCC 12's -Wrestrict)
  }
  return name;
}

// Empty members are kept, because ReadFastlyHeaders pairs two lists by position: "a,,b" gives
// three members, and an empty text gives one empty member.
std::vector<std::string_view> SplitList(std::string_view text) {
  std::vector<std::string_view> members;
  for (;;) {
    const size_t comma = text.find(',');
    members.push_back(Trim(text.substr(0, comma)));
    if (comma == std::string_view::npos) return members;
    text.remove_prefix(comma + 1);
  }
}

// Every "X-Cache" line of the block, in order, that parses.
std::vector<XCacheTracker::XCacheHeader> ReadBasicHeaders(std::string_view block) {
  std::vector<XCacheTracker::XCacheHeader> entries;
  for (std::string_view line = WebGet_HeaderEnum(block); !line.empty(); line = WebGet_HeaderEnum(block)) {
    // Advances by the size of the line just read, which relies on WebGet_HeaderEnum returning the
    // front of the block.
    block.remove_prefix(line.size());
    std::string_view name;
    std::string_view value;
    XCacheTracker::XCacheHeader entry;
    if (webget::HeaderGet(line, &name, &value) && String_CompareWithoutCase(std::string(name).c_str(), "X-Cache") &&
        XCacheTracker::ParseFromVerbHeader(value, &entry)) {
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

// Succeeds only when "X-Cache-Remote" parses and at least one "X-Cache" line does. The remote
// entry goes last, as the deepest tier of the path.
bool ReadAkamaiHeaders(std::string_view block, std::vector<XCacheTracker::XCacheHeader>* entries) {
  const std::optional<std::string_view> remote_value = webget::HeaderGetValue(block, "X-Cache-Remote");
  XCacheTracker::XCacheHeader remote;
  if (!remote_value || !XCacheTracker::ParseFromVerbHeader(*remote_value, &remote)) return false;
  *entries = ReadBasicHeaders(block);
  if (entries->empty()) return false;
  entries->push_back(std::move(remote));
  return true;
}

// Here the verdicts and the nodes come in separate headers: "MISS, HIT" with "n1, n2" gives n1
// with MISS, then n2 with HIT. Members of the longer list without a partner are dropped.
bool ReadFastlyHeaders(std::string_view block, std::vector<XCacheTracker::XCacheHeader>* entries) {
  const std::optional<std::string_view> verbs = webget::HeaderGetValue(block, "X-Cache");
  const std::optional<std::string_view> nodes = webget::HeaderGetValue(block, "X-Served-By");
  if (!verbs || !nodes) return false;
  const std::vector<std::string_view> verb_list = SplitList(*verbs);
  const std::vector<std::string_view> node_list = SplitList(*nodes);
  entries->clear();
  for (size_t i = 0; i < verb_list.size() && i < node_list.size(); ++i) {
    entries->push_back({std::string(node_list[i]), std::string(verb_list[i])});
  }
  return !entries->empty();
}

// Finds or makes the child Dictionary. Callers must expect null, which is the answer when the key
// already holds something else, such as a count.
void* EnsureChild(void* dictionary, const std::string& key) {
  void* child = nullptr;
  if (Dictionary_GetDictionaryByKey(dictionary, key.c_str(), &child) && child != nullptr) return child;
  // An item of that name that is not a Dictionary is left as it is.
  if (Dictionary_ContainsKey(dictionary, key.c_str())) return nullptr;
  Dictionary_EnsureDictionary(dictionary, key.c_str(), nullptr, &child);
  return child;
}

void AddCount(void* dictionary, const char* key, int64_t amount) {
  int64_t value = 0;
  // A missing counter starts at 0; an item that does not read as an integer is left untouched.
  if (Dictionary_ContainsKey(dictionary, key) && !Dictionary_GetInt64ByKey(dictionary, key, &value)) return;
  Dictionary_SetIntByKey(dictionary, key, value + amount);
}

// The Dictionary children of a container, with their keys.
void ForEachChild(void* dictionary, const std::function<void(const char* key, void* child)>& visit) {
  void* item = nullptr;
  for (bool more = Dictionary_ItemGetFirst(dictionary, &item); more;
       more = Dictionary_ItemGetNext(dictionary, item, &item)) {
    const char* key = nullptr;
    void* child = nullptr;
    if (Dictionary_ItemGetKeyPtr(dictionary, item, &key) && key != nullptr &&
        Dictionary_ItemGetDictionaryHandle(dictionary, item, &child) && child != nullptr) {
      // The next step of the iteration starts from this item, so the visitor must not remove it.
      visit(key, child);
    }
  }
}

}  // namespace

XCacheTracker& XCacheTracker::Get() {
  // Allocated once and never destroyed, so the tracker stays usable while other statics are torn
  // down at exit; the deleted destructor rules out a plain static object.
  static XCacheTracker* tracker = new XCacheTracker();
  return *tracker;
}

bool XCacheTracker::ParseFromVerbHeader(std::string_view value, XCacheHeader* header) {
  std::vector<std::string_view> words;
  // Stops at the third word, so whatever follows the node is ignored: "HIT from n1 (x)" gives HIT
  // and n1. The header is written only on success.
  while (words.size() < 3) {
    value = Trim(value);
    if (value.empty()) break;
    const size_t end = value.find_first_of(" \t");
    words.push_back(value.substr(0, end));
    value.remove_prefix(end == std::string_view::npos ? value.size() : end);
  }
  if (words.size() < 3 || words[1].size() != 4 || !String_CompareWithoutCase(std::string(words[1]).c_str(), "from")) {
    return false;
  }
  header->verb = std::string(words[0]);
  header->from = std::string(words[2]);
  return true;
}

// The caller holds mutex_, which is not recursive; that is why methods already under the lock call
// this and not Create. A non-null root_ stands for both trees.
void XCacheTracker::CreateLocked() {
  if (root_ != nullptr) return;
  root_ = Dictionary_Create();
  Dictionary_SetLogIdentifier(root_, "XCache");
  // The hosts live in this inner Dictionary, reached through Dictionary_SkipRootContainer; total_
  // has no such layer and holds its hosts directly.
  Dictionary_AddDictionary(root_, nullptr);
  total_ = Dictionary_Create();
  Dictionary_SetLogIdentifier(total_, "XCacheTotal");
}

void XCacheTracker::Create() {
  std::lock_guard lock(mutex_);
  CreateLocked();
}

void XCacheTracker::Release() {
  std::lock_guard lock(mutex_);
  webget::DiagnosticsRelease(&root_);
  webget::DiagnosticsRelease(&total_);
  // Must go with the trees: a host that had used up its paths would otherwise start again with an
  // empty tree and count everything new under "_other".
  paths_.clear();
}

void XCacheTracker::ReadHeaders(std::string_view host, std::string_view headers) {
  // Stays -1 without a "Content-Length", and a negative value is treated alike: the request is
  // counted, its bytes are not.
  int64_t content_length = -1;
  if (const std::optional<std::string_view> length = webget::HeaderGetValue(headers, "Content-Length")) {
    content_length = std::strtoll(std::string(*length).c_str(), nullptr, 10);
  }
  std::vector<XCacheHeader> entries;
  // The readers with the stricter header demands come first; plain "X-Cache" lines are the
  // fallback, since trying them earlier would lose the remote tier or the node list.
  if (!ReadAkamaiHeaders(headers, &entries) && !ReadFastlyHeaders(headers, &entries)) {
    entries = ReadBasicHeaders(headers);
    if (entries.empty()) return;
  }
  // Keeps the first 8 entries, so after 8 or more "X-Cache" lines the remote entry is dropped.
  if (entries.size() > kMaxEntries) entries.resize(kMaxEntries);
  std::lock_guard lock(mutex_);
  MergeHeaderChain(KeyName(host), content_length, std::move(entries));
}

// Needs mutex_ held and at least one entry, as entries.back() is read below; ReadHeaders returns
// early on an empty chain.
void XCacheTracker::MergeHeaderChain(const std::string& host, int64_t content_length,
                                     std::vector<XCacheHeader> entries) {
  CreateLocked();
  for (XCacheHeader& entry : entries) {
    entry.from = KeyName(entry.from);
    entry.verb = KeyName(entry.verb);
  }
  void* tree = Dictionary_SkipRootContainer(root_);
  // A path seen before is counted as it is; a new one only while the host
  // has room for it.
  void* node = nullptr;
  // This first walk only looks up. Creating nodes here would leave empty branches for paths that
  // the limit then sends to "_other".
  bool known = Dictionary_GetDictionaryByKey(tree, host.c_str(), &node) && node != nullptr;
  for (const XCacheHeader& entry : entries) {
    void* from_node = nullptr;
    if (!known || !Dictionary_GetDictionaryByKey(node, entry.from.c_str(), &from_node) || from_node == nullptr ||
        !Dictionary_GetDictionaryByKey(from_node, entry.verb.c_str(), &node) || node == nullptr) {
      known = false;
      break;
    }
  }
  // A node can exist merely because a longer path runs through it; without "requests" it has not
  // been counted as a path of its own and is still new.
  if (!known || !Dictionary_ContainsKey(node, "requests")) {
    // The first 256 new paths of a host get their own nodes; from the 257th on, the whole chain is
    // replaced by a single "_other" entry, while paths already counted keep counting in place.
    if (paths_[host] >= kMaxPathsPerHost) entries = {{kOther, kOther}};
    ++paths_[host];
  }

  node = EnsureChild(tree, host);
  void* totals = EnsureChild(total_, host);
  for (size_t i = 0; i < entries.size() && node != nullptr; ++i) {
    node = EnsureChild(node, entries[i].from);
    if (node != nullptr) node = EnsureChild(node, entries[i].verb);
    // The last verb is left out because it names the count itself, not a branch: HIT then MISS
    // ends as MISS: 1 inside HIT. When totals turns null, the per-host tree is still counted.
    if (i + 1 < entries.size() && totals != nullptr) totals = EnsureChild(totals, entries[i].verb);
  }
  if (node != nullptr) {
    AddCount(node, "requests", 1);
    // Responses with a length have their own counter so that an average stays right: one of 500
    // bytes and one without a length give requests 2, bytes 500, responsesWithBytes 1.
    if (content_length >= 0) {
      AddCount(node, "bytes", content_length);
      AddCount(node, "responsesWithBytes", 1);
    }
  }
  if (totals != nullptr) AddCount(totals, entries.back().verb.c_str(), 1);
}

void XCacheTracker::Dump() {
  std::lock_guard lock(mutex_);
  CreateLocked();
  Dictionary_Dump(root_);
  Dictionary_Dump(total_);
  // The file is written with mutex_ still held, so ReadHeaders on another thread waits for the
  // disk.
  if (CommandLine_IsFieldSet(nullptr, "xcache")) {
    const std::string path = Log_GetFilename("xcache.json");
    if (!webget::DiagnosticsFileReplace(path, webget::DiagnosticsJson(Dictionary_SkipRootContainer(root_)))) {
      LOG_ERROR("XCache: cannot write %s", path.c_str());
    }
  }
}

void XCacheTracker::SendAnalyticsEvent() {
  // Held while the events go out, so Analytics_SendEvent must not call back into the tracker on
  // this thread. Counters are not reset: a later call sends running totals again.
  std::lock_guard lock(mutex_);
  if (root_ == nullptr) return;
  // A std::function, since the lambda calls itself through the reference. One call covers one
  // tier: it goes through the nodes, then their verbs, and recurses from each verb with the lists
  // extended.
  std::function<void(const char*, void*, const std::string&, const std::string&)> walk =
      [&walk](const char* host, void* node, const std::string& froms, const std::string& verbs) {
        // Counters beside the nodes are integers, not Dictionaries, so ForEachChild passes over
        // them.
        ForEachChild(node, [&](const char* from, void* from_node) {
          ForEachChild(from_node, [&](const char* verb, void* verb_node) {
            const std::string path_froms = froms.empty() ? from : froms + "," + from;
            const std::string path_verbs = verbs.empty() ? verb : verbs + "," + verb;
            // Every counted path is sent, also one that deeper paths go through.
            int64_t requests = 0;
            if (Dictionary_GetInt64ByKey(verb_node, "requests", &requests)) {
              void* event = Dictionary_Create();
              Dictionary_SetStringByKey(event, "host", host);
              Dictionary_SetStringByKey(event, "from", path_froms);
              Dictionary_SetStringByKey(event, "verb", path_verbs);
              int64_t bytes = 0;
              if (Dictionary_GetInt64ByKey(verb_node, "bytes", &bytes)) Dictionary_SetIntByKey(event, "bytes", bytes);
              Dictionary_SetIntByKey(event, "requests", requests);
              Analytics_SendEvent("WebGetXCache", event);
              Dictionary_Release(&event);
            }
            walk(host, verb_node, path_froms, path_verbs);
          });
        });
      };
  ForEachChild(Dictionary_SkipRootContainer(root_),
               [&walk](const char* host, void* host_node) { walk(host, host_node, "", ""); });
}

std::string XCacheTracker::ToJson() {
  std::lock_guard lock(mutex_);
  // Makes the trees first, so that a call before any response prints an empty tree rather than
  // working on a null handle.
  CreateLocked();
  return webget::DiagnosticsJson(Dictionary_SkipRootContainer(root_));
}

std::string XCacheTracker::TotalsToJson() {
  std::lock_guard lock(mutex_);
  CreateLocked();
  return webget::DiagnosticsJson(total_);
}

}  // namespace core
