// The XML reader: one pass over the characters, no look-ahead.
#include <cstring>
#include <string>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/formats/xml.h"
#include "core/text/str.h"
#include "core/text/strw.h"

namespace core {

namespace {

// Scan states.
constexpr int kOutside = 0;
// Entered at every "<", so closing tags, declarations, comments and CDATA start here too;
// ScanStateElement tells them apart as the characters arrive.
constexpr int kElementName = 1;
constexpr int kAttributeName = 2;
constexpr int kAttributeValue = 3;
constexpr int kElementText = 4;
constexpr int kComment = 5;
constexpr int kCData = 6;
constexpr int kSkipToClose = 7;  // the rest of a closing tag
// Ends Feed and the read loop of LoadStream. SetError enters this state and ClearScanner leaves
// it.
constexpr int kStopped = -1;

// Token sub-states.
constexpr uint8_t kSkipping = 0;
// In element text this means that a run has begun, so further blanks belong to the run and are not
// skipped.
constexpr uint8_t kUnquoted = 1;
// A quoted word in the attribute list has ended, but the next character must still show whether it
// was a name (an "=" follows) or a word without a value.
constexpr uint8_t kQuoteClosed = 2;
constexpr uint8_t kQuoted = 4;

constexpr int kReadChunk = 4096;
// Level at which every raised value is logged.
constexpr int kVerboseRaise = 9;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool EndsWith(const std::string& text, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return text.size() >= n && std::memcmp(text.data() + text.size() - n, suffix, n) == 0;
}

void TrimEnd(std::string& text) {
  size_t end = text.size();
  while (end > 0 && IsBlank(text[end - 1])) --end;
  text.resize(end);
}

void Trim(std::string& text) {
  TrimEnd(text);
  size_t start = 0;
  while (start < text.size() && IsBlank(text[start])) ++start;
  text.erase(0, start);
}

// Whether the item is a run of text: "#text", stored private as "text"
// where the container has private keys on.
bool IsTextItem(void* container, void* item) {
  const std::optional<std::string>& key = Dictionary_ItemGetKey(container, item);
  if (!key || Dictionary_ItemGetType(container, item) != kDictionaryTypeString) return false;
  return *key == "#text" || (*key == "text" && Dictionary_ItemIsPrivate(container, item));
}

}  // namespace

XML::XML(void* dictionary) : Printable("XML", nullptr), dictionary_(dictionary) { ClearScanner(); }

// Empties the bound Dictionary as well as the scanner, so a load replaces earlier content and does
// not add to it.
void XML::Reset() {
  ClearScanner();
  if (dictionary_ != nullptr) Dictionary_Reset(dictionary_);
}

void XML::ClearScanner() {
  // Runs to kMaxDepth + 1 because OpenElement accepts depth_ equal to kMaxDepth and then
  // increments it, which makes that last slot reachable.
  for (int i = 0; i <= kMaxDepth + 1; ++i) {
    types_[i] = Type::kNone;
    keys_[i].clear();
    items_[i] = nullptr;
    containers_[i] = nullptr;
  }
  // Level 1 is the bound Dictionary itself. An element opened at level d keeps its name and item
  // in slot d, while its children go into containers_[d + 1].
  depth_ = 1;
  containers_[1] = dictionary_;
  value_.clear();
  pending_key_.clear();
  token_state_ = kSkipping;
  scan_state_ = kOutside;
  position_ = 0;
  last_error_ = kErrorNone;
  declaration_ = false;
}

const char* XML::TranslateError(int code) {
  static constexpr StringTableItem kErrors[] = {
      {kErrorNone, "Unknown"}, {kErrorZeroLength, "ZeroLength"}, {kErrorDepth, "Depth"}};
  return String_FromTable(kErrors, code);
}

// The first error is kept; a later one only stops the scan again.
void XML::SetError(int code) {
  if (last_error_ == kErrorNone) last_error_ = code;
  scan_state_ = kStopped;
}

bool XML::LoadStream(Stream* stream) {
  CHECK_POINTER(stream);
  Reset();
  if (dictionary_ == nullptr) return false;
  int64_t length = 0;
  if (!Stream_Length(stream, &length) || length == 0) {
    SetError(kErrorZeroLength);
  } else {
    char chunk[kReadChunk];
    while (scan_state_ != kStopped) {
      const int got = Stream_Read(stream, chunk, kReadChunk);
      // Zero and negative results both end the loop; Stream_HasError below tells a failed read
      // from the end of the input.
      if (got <= 0) break;
      Feed(chunk, static_cast<size_t>(got));
    }
  }
  // Success depends on the two error states alone: input that ends inside an open element or a
  // half-read token does not by itself make the load fail.
  if (last_error_ == kErrorNone && !Stream_HasError(stream)) return true;
  // The scanner's code is put on the stream only when the stream has no error of its own, so a
  // read error is not overwritten.
  if (last_error_ != kErrorNone && !Stream_HasError(stream)) Stream_SetLastError(stream, last_error_);
  return false;
}

// All progress is held in members, so a chunk may end anywhere, even in the middle of a name or of
// a closing "]]>".
void XML::Feed(const char* data, size_t size) {
  for (size_t i = 0; i < size && scan_state_ != kStopped; ++i) {
    ++position_;
    Step(data[i]);
  }
}

void XML::Step(char c) {
  switch (scan_state_) {
    case kOutside:
      ScanStateOutside(c);
      break;
    case kElementName:
      ScanStateElement(c);
      break;
    case kAttributeName:
      ScanStateAttributeName(c);
      break;
    case kAttributeValue:
      ScanStateAttributeValue(c);
      break;
    case kElementText:
      ScanStateInnerElement(c);
      break;
    case kComment:
      ScanStateComment(c);
      break;
    case kCData:
      ScanStateCData(c);
      break;
    case kSkipToClose:
      if (c == '>') scan_state_ = kElementText;
      break;
    default:
      break;
  }
}

// Text outside elements is dropped. ScanStateInnerElement also calls this for its "<", so both
// ways into a tag clear value_ and the token state alike.
void XML::ScanStateOutside(char c) {
  if (c != '<') return;
  types_[depth_] = Type::kElement;
  value_.clear();
  token_state_ = kSkipping;
  scan_state_ = kElementName;
}

// Collects the first word of a tag in value_ and acts once a blank, "=", ">" or closing quote ends
// it. Nothing is added to the Dictionary before the word is complete, as its first and last
// characters decide what kind of tag it is.
void XML::ScanStateElement(char c) {
  bool done = false;
  if (token_state_ == kQuoted) {
    if (c == '"') {
      done = true;
      c = ' ';
    } else {
      value_ += c;
    }
  } else if (token_state_ == kSkipping && IsBlank(c)) {
    return;
  } else if (token_state_ == kSkipping && c == '"') {
    token_state_ = kQuoted;
    return;
  } else if (IsBlank(c) || c == '=' || c == '>') {
    done = true;
  } else {
    token_state_ = kUnquoted;
    value_ += c;
    // A comment opens with or without a blank after it; CDATA is raw text.
    if (value_ == "!--") {
      value_.clear();
      scan_state_ = kComment;
      return;
    }
    if (value_ == "![CDATA[") {
      value_.clear();
      scan_state_ = kCData;
      return;
    }
  }
  if (!done) return;
  token_state_ = kSkipping;
  // Swapped, not moved: GCC 12 takes a moved-from short text for unset.
  std::string name;
  name.swap(value_);
  if (name.empty()) {
    // "<>" or "< >": nothing to raise.
    scan_state_ = c == '>' ? kElementText : kSkipToClose;
    return;
  }
  // A blank may end the closing name before the ">", as in "/item >"; the state kSkipToClose then
  // drops the rest of the tag.
  if (name[0] == '/') {
    CloseElement(name.substr(1));
    scan_state_ = c == '>' ? kElementText : kSkipToClose;
    return;
  }
  // Catches a slash that touches the name, as in "br/". With a blank before it, as in "br /", the
  // slash arrives as a word in ScanStateAttributeName and is handled there.
  const bool self_closing = name.size() > 1 && name.back() == '/';
  if (self_closing) name.pop_back();
  const bool declaration = name[0] == '!' || name[0] == '?';
  value_ = std::move(name);
  // On failure SetError has already stopped the scan, so scan_state_ must not be written again
  // here.
  if (!OpenElement(declaration)) return;
  if (self_closing) {
    CloseLevel();
    scan_state_ = c == '>' ? kElementText : kSkipToClose;
  } else if (c == '>') {
    // A declaration has no closing tag, so its level ends at the ">".
    if (declaration) {
      CloseLevel();
      scan_state_ = kOutside;
    } else {
      scan_state_ = kElementText;
    }
  } else {
    scan_state_ = kAttributeName;
  }
}

// Adds a child dictionary to the innermost container and makes it the container of the next level.
// Fails without adding anything once depth_ is past kMaxDepth, which keeps all level arrays in
// bounds.
bool XML::OpenElement(bool declaration) {
  if (depth_ > kMaxDepth) {
    SetError(kErrorDepth);
    value_.clear();
    return false;
  }
  void* container = Container();
  void* item = nullptr;
  void* child = nullptr;
  LogRaise(value_.c_str());
  Dictionary_AddDictionary(container, value_.c_str(), &child, &item);
  // The move has to follow the log call and the add, which both still read the name from value_.
  keys_[depth_] = std::move(value_);
  value_.clear();
  items_[depth_] = item;
  ++depth_;
  containers_[depth_] = child;
  types_[depth_] = Type::kText;
  declaration_ = declaration;
  return true;
}

// Level 1 is never closed, so containers_[1] keeps pointing at the bound Dictionary however many
// closing tags arrive.
void XML::CloseLevel() {
  if (depth_ > 1) {
    containers_[depth_] = nullptr;
    items_[depth_ - 1] = nullptr;
    --depth_;
  }
  declaration_ = false;
}

// An element whose sole item is a text run is folded into a String item: a dictionary "a" holding
// "#text" = "x" becomes the item "a" = "x". One attribute more makes the count 2, and the element
// stays a dictionary.
void XML::CloseElement(const std::string& name) {
  if (depth_ <= 1) return;  // a closing tag with nothing open
  void* element = containers_[depth_];
  void* item = items_[depth_ - 1];
  void* parent = containers_[depth_ - 1] != nullptr ? containers_[depth_ - 1] : dictionary_;
  void* only = nullptr;
  if (element != nullptr && item != nullptr && Dictionary_ItemGetCount(element) == 1 &&
      Dictionary_ItemGetFirst(element, &only) && IsTextItem(element, only)) {
    // Copied out before the retype or removal below, since the text lives in the child dictionary
    // of the very item being changed.
    const std::string text = Dictionary_ItemGetString(element, only).value_or(std::string());
    // Names are compared only for an element being folded. Any other open element is closed by the
    // next closing tag, whatever its name.
    if (name == keys_[depth_ - 1]) {
      Dictionary_ItemSetType(parent, item, kDictionaryTypeString);
      Dictionary_ItemSetBuffer(parent, item, text);
    } else {
      // Mismatched tags: the text stays, the element does not.
      void* loose = nullptr;
      Dictionary_AddString(parent, nullptr, std::string_view(text), &loose);
      Dictionary_Remove(parent, &item);
    }
  }
  // Also clears the slot in items_, which would otherwise still point at an item removed above.
  CloseLevel();
}

// Splits the rest of a tag into words. One followed by "=" becomes pending_key_ for
// ScanStateAttributeValue; one without is stored as a Null item. In an XML declaration the final
// "?" is such a word, giving the key "-?" that the writer later puts back before the ">".
void XML::ScanStateAttributeName(char c) {
  const auto end_tag = [this] {
    if (declaration_) {
      CloseLevel();
      scan_state_ = kOutside;
    } else {
      scan_state_ = kElementText;
    }
  };
  const auto valueless = [this] {
    RaiseValue(("-" + value_).c_str(), Type::kAttribute, std::string(), false);
    value_.clear();
    token_state_ = kSkipping;
  };
  switch (token_state_) {
    case kSkipping:
      if (IsBlank(c)) return;
      if (c == '>') return end_tag();
      value_.clear();
      if (c == '"') {
        token_state_ = kQuoted;
      } else {
        value_ += c;
        token_state_ = kUnquoted;
      }
      return;
    case kQuoted:
      if (c == '"')
        token_state_ = kQuoteClosed;
      else
        value_ += c;
      return;
    case kUnquoted:
    case kQuoteClosed:
      if (c == '=') {
        pending_key_ = "-" + value_;
        value_.clear();
        token_state_ = kSkipping;
        scan_state_ = kAttributeValue;
        return;
      }
      if (IsBlank(c)) return valueless();
      if (c == '>') {
        // A quoted word ending in "/" and the words of a declaration are excluded, so a slash
        // inside them stays part of the word.
        if (!declaration_ && token_state_ == kUnquoted && !value_.empty() && value_.back() == '/') {
          // "/" or "name/" right before ">": a self-closing tag.
          value_.pop_back();
          if (!value_.empty()) valueless();
          value_.clear();
          token_state_ = kSkipping;
          CloseLevel();
          scan_state_ = kElementText;
          return;
        }
        valueless();
        return end_tag();
      }
      if (token_state_ == kQuoteClosed) {
        // A quoted word directly followed by another word.
        valueless();
        value_ += c;
        token_state_ = kUnquoted;
        return;
      }
      value_ += c;
      return;
    default:
      return;
  }
}

// Collects the value for pending_key_, quoted or bare, and raises it as a String item. A quoted
// value may hold ">" and "=", while either of them ends a bare one.
void XML::ScanStateAttributeValue(char c) {
  const auto raise = [this] {
    RaiseValue(pending_key_.c_str(), Type::kText, value_, true);
    value_.clear();
    pending_key_.clear();
    token_state_ = kSkipping;
  };
  switch (token_state_) {
    case kSkipping:
      if (IsBlank(c)) return;
      if (c == '"') {
        token_state_ = kQuoted;
        return;
      }
      // Nothing between "=" and ">" gives the attribute an empty string.
      if (c == '>') {
        raise();
        // The next state is chosen before CloseLevel, which clears declaration_.
        scan_state_ = declaration_ ? kOutside : kElementText;
        if (declaration_) CloseLevel();
        return;
      }
      value_ += c;
      token_state_ = kUnquoted;
      return;
    case kQuoted:
      if (c == '"') {
        raise();
        scan_state_ = kAttributeName;
      } else {
        value_ += c;
      }
      return;
    case kUnquoted:
      if (IsBlank(c) || c == '=') {
        raise();
        scan_state_ = kAttributeName;
      } else if (c == '>') {
        // As a quoted value followed by ">".
        raise();
        scan_state_ = kAttributeName;
        ScanStateAttributeName(c);
      } else {
        value_ += c;
      }
      return;
    default:
      return;
  }
}

// Leading blanks never enter the run and trailing ones are cut at the next "<", so " x y " is
// stored as "x y". Blanks alone between two tags leave the token state at kSkipping and make no
// item.
void XML::ScanStateInnerElement(char c) {
  if (c == '<') {
    if (token_state_ == kUnquoted) {
      TrimEnd(value_);
      if (!value_.empty()) RaiseValue("#text", Type::kText, value_, true);
    }
    ScanStateOutside(c);
    return;
  }
  if (token_state_ == kSkipping) {
    if (IsBlank(c)) return;
    value_.clear();
    token_state_ = kUnquoted;
  }
  value_ += c;
}

// value_ was emptied when the comment opened, so it holds just the body and the end mark; the last
// three characters are cut off before trimming. The body is stored undecoded.
void XML::ScanStateComment(char c) {
  value_ += c;
  if (c != '>' || !EndsWith(value_, "-->")) return;
  value_.resize(value_.size() - 3);
  Trim(value_);
  RaiseValue("!--", Type::kComment, value_, false);
  value_.clear();
  token_state_ = kSkipping;
  scan_state_ = kElementText;
}

// Unlike element text, the content is neither trimmed nor decoded: "a&amp;b" stays those seven
// characters. An empty section makes no item.
void XML::ScanStateCData(char c) {
  value_ += c;
  if (c != '>' || !EndsWith(value_, "]]>")) return;
  value_.resize(value_.size() - 3);
  if (!value_.empty()) RaiseValue("#text", Type::kText, value_, false);
  value_.clear();
  token_state_ = kSkipping;
  scan_state_ = kElementText;
}

// If a level has no dictionary because its add gave no child, items go to the nearest outer level
// that has one.
void* XML::Container() const {
  for (int depth = depth_; depth >= 1; --depth) {
    if (containers_[depth] != nullptr) return containers_[depth];
  }
  return dictionary_;
}

// Type::kAttribute stands for a word without a value and makes a Null item; attributes with a
// value arrive as Type::kText and become strings like text and comments.
void XML::RaiseValue(const char* key, Type type, const std::string& value, bool decode) {
  LogRaise(key);
  void* item = nullptr;
  void* container = Container();
  if (container == nullptr) return;
  Dictionary_Add(container, key, &item);
  Dictionary_ItemSetType(container, item, type == Type::kAttribute ? kDictionaryTypeNull : kDictionaryTypeString);
  if (type == Type::kAttribute) return;
  // Values without "&" or a line break skip both the copy and the DecodeHtml call.
  if (decode && value.find_first_of("&\r\n") != std::string::npos) {
    std::string decoded = value;
    DecodeHtml(decoded);
    Dictionary_ItemSetBuffer(container, item, decoded);
  } else {
    Dictionary_ItemSetBuffer(container, item, value);
  }
}

void XML::LogRaise(const char* key) {
  if (GetVerboseLevel() < kVerboseRaise) return;
  std::string path;
  // Joins the names of the open levels: at depth_ 3, inside "b" within "a", the key "-id" is
  // logged as "a\b\-id".
  for (int depth = 1; depth < depth_; ++depth) path += keys_[depth] + "\\";
  path += key;
  Log(Severity::kDebug, "Path {} Depth {} Type  Buf BufSize {} StreamPos {} NodePos {} NodeSize {}", path, depth_,
      value_.size(), position_, position_, value_.size());
}

}  // namespace core
