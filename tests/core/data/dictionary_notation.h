// A compact text notation for building and checking Dictionary trees in
// tests: {a:1, s:"text", f:~2.5, b:true, n:null, l:[1, "x"], d:{y:2}}.
// Bare numbers are Int64, "~" marks a Float64 text, quoted texts are String
// (a lone "" has no value text), keys are bare words (".", "#" and "~"
// allowed) and list elements are unkeyed. Describe writes private items with
// a leading "#" and Unknown items as "?".
#pragma once

#include <cctype>
#include <string>
#include <string_view>

#include "core/data/dictionary.h"

namespace test {

// Reads in one pass: at_ only moves forward, and each method leaves it behind what it has
// consumed. ReadItems and ReadValue call each other for nested containers. A failure returns false
// up the chain, and items added before it stay in the container.
class NotationReader {
 public:
  // Keeps a view, not a copy, so the characters must outlive the reader.
  explicit NotationReader(std::string_view text) : text_(text) {}

  // Appends the items of "{...}" or "[...]" to `container`.
  bool Read(void* container) {
    Skip();
    if (at_ >= text_.size()) return false;
    const char open = text_[at_];
    if (open != '{' && open != '[') return false;
    ++at_;
    // The opening bracket settles both the expected closing one and whether keys are read. Text
    // after the closing bracket is not looked at.
    return ReadItems(container, open == '{' ? '}' : ']', open == '{');
  }

 private:
  void Skip() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
  }

  // The closing bracket is tested at the top of each round, so empty containers and a trailing
  // comma are accepted. Commas are optional. If the text ends too early, the key check or
  // ReadValue returns false.
  bool ReadItems(void* container, char close, bool keyed) {
    for (;;) {
      Skip();
      if (at_ < text_.size() && text_[at_] == close) {
        ++at_;
        return true;
      }
      std::string key;
      if (keyed) {
        while (at_ < text_.size() && text_[at_] != ':') key += text_[at_++];
        // Steps over the ":" and also catches a key that ran to the end of the text without one.
        if (at_++ >= text_.size()) return false;
      }
      if (!ReadValue(container, keyed ? key.c_str() : nullptr)) return false;
      Skip();
      if (at_ < text_.size() && text_[at_] == ',') ++at_;
    }
  }

  // The first character decides the kind of value. A null key adds an unkeyed element.
  bool ReadValue(void* container, const char* key) {
    Skip();
    if (at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (c == '{' || c == '[') {
      void* child = nullptr;
      // The child is created in the tree first and then filled through its handle, so nothing has
      // to be attached afterwards.
      if (c == '{') Dictionary_AddDictionary(container, key, &child, nullptr);
      else Dictionary_AddList(container, key, &child, nullptr);
      ++at_;
      return ReadItems(child, c == '{' ? '}' : ']', c == '{');
    }
    if (c == '"') {
      // There are no escapes: a string ends at the next quote. For "abc" with at_ at 0, end is 4
      // and the text taken is 3 characters from index 1.
      const size_t end = text_.find('"', at_ + 1);
      if (end == std::string_view::npos) return false;
      Dictionary_AddString(container, key, text_.substr(at_ + 1, end - at_ - 1));
      at_ = end + 1;
      return true;
    }
    std::string word;
    while (at_ < text_.size() && text_[at_] != ',' && text_[at_] != '}' && text_[at_] != ']') word += text_[at_++];
    while (!word.empty() && std::isspace(static_cast<unsigned char>(word.back()))) word.pop_back();
    void* item = nullptr;
    if (word == "null") return Dictionary_AddNull(container, key);
    if (word == "true" || word == "false") return Dictionary_AddBoolean(container, key, word == "true");
    if (word == "?") return Dictionary_Add(container, key);
    // The "~" only selects the type and is cut off before the text is stored; ~2.5 is kept as
    // "2.5".
    if (!word.empty() && word[0] == '~') {
      Dictionary_Add(container, key, &item);
      Dictionary_ItemSetType(container, item, kDictionaryTypeFloat64);
      return Dictionary_ItemSetBuffer(container, item, std::string_view(word).substr(1));
    }
    // A word that matched nothing above is stored as Int64 text without a check that it is a
    // number.
    Dictionary_Add(container, key, &item);
    Dictionary_ItemSetType(container, item, kDictionaryTypeInt64);
    return Dictionary_ItemSetBuffer(container, item, std::string_view(word));
  }

  std::string_view text_;
  // Index of the next unread character.
  size_t at_ = 0;
};

// A new root holding the items of `text`.
inline void* Build(std::string_view text) {
  void* root = Dictionary_Create();
  // The result of Read is ignored, so a broken text gives a partial tree. The caller owns the root
  // and has to release it, usually through ScopedDictionary.
  NotationReader(text).Read(root);
  return root;
}

// Declared ahead because DescribeItem and DescribeItems call each other for nested containers.
inline std::string DescribeItems(void* container);

// Writes mark, key and value in the order the reader takes them, so results can be compared with
// hand-written notation. Quotes inside strings are not escaped.
inline std::string DescribeItem(void* container, void* item) {
  std::string out;
  if (Dictionary_ItemIsPrivate(container, item)) out += '#';
  const char* key = nullptr;
  if (Dictionary_ItemGetKeyPtr(container, item, &key)) out += std::string(key) + ":";
  const char* text = nullptr;
  int length = 0;
  // An item may have no value text; it is then written as empty, which gives "" for a String.
  const bool has_text = Dictionary_ItemGetBufferPtr(container, item, &text, &length);
  const std::string value = has_text ? std::string(text, static_cast<size_t>(length)) : std::string();
  void* child = nullptr;
  switch (Dictionary_ItemGetType(container, item)) {
    case kDictionaryTypeString: return out + "\"" + value + "\"";
    case kDictionaryTypeFloat64: return out + "~" + value;
    case kDictionaryTypeList:
      Dictionary_ItemGetDictionaryHandle(container, item, &child);
      return out + "[" + DescribeItems(child) + "]";
    case kDictionaryTypeDictionary:
      Dictionary_ItemGetDictionaryHandle(container, item, &child);
      return out + "{" + DescribeItems(child) + "}";
    case kDictionaryTypeUnknown: return out + "?";
    default: return out + value;  // Int64, Boolean, Null
  }
}

inline std::string DescribeItems(void* container) {
  std::string out;
  void* item = nullptr;
  for (bool more = Dictionary_ItemGetFirst(container, &item); more;
       more = Dictionary_ItemGetNext(container, item, &item)) {
    if (!out.empty()) out += ", ";
    out += DescribeItem(container, item);
  }
  return out;
}

// "{...}" of a container's items.
inline std::string Describe(void* container) { return "{" + DescribeItems(container) + "}"; }

// Releases a root at the end of a scope.
class ScopedDictionary {
 public:
  // Takes over the root, which must not be released elsewhere.
  explicit ScopedDictionary(void* root) : root_(root) {}
  ScopedDictionary() : root_(Dictionary_Create()) {}
  ~ScopedDictionary() {
    if (root_ != nullptr) Dictionary_Release(&root_);
  }
  // A copy would release the same root twice.
  ScopedDictionary(const ScopedDictionary&) = delete;
  ScopedDictionary& operator=(const ScopedDictionary&) = delete;
  void* get() const { return root_; }
  // Lets the object be passed directly to functions taking a void* handle; get() serves where no
  // conversion happens, as in EXPECT_EQ.
  operator void*() const { return root_; }

 private:
  void* root_;
};

}  // namespace test
