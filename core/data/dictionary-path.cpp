// Dictionary paths: the lookup, the by-path getters and setters, the path
// builder and the path splitters.
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/data/dictionary-internal.h"
#include "core/text/str.h"

using namespace core::dictionary;

namespace {

// A path segment holds at most this many characters less one.
constexpr size_t kSegmentSize = 128;

// These three end a segment in ReadSegment. The backslash is not among them, because it only
// matters in front of one of them.
bool IsDelimiter(char c) { return c == '.' || c == '[' || c == ']'; }

// One step of a path. `text` holds the segment with its escapes resolved, while `raw` points at
// the unchanged path so that KeyPrefixesPath can compare a key that runs over several segments.
// For "a.b", `text` is "a", `ended_at_dot` is true and `rest` points at "b".
struct Segment {
  char text[kSegmentSize];
  size_t length;
  bool ended_at_dot;
  const char* raw;   // where the segment begins in the path
  const char* rest;  // where the next segment begins
};

// Reads one segment: up to the next delimiter (its first character always
// belongs to it; a backslash makes the delimiter after it part of the text).
// After a "." or "]" every following ".", "\" and "]" is skipped; a "["
// opens the next segment. False for a segment too long for its buffer.
bool ReadSegment(const char* path, Segment* segment) {
  segment->raw = path;
  const char* at = path;
  size_t length = 0;
  // The `first` flag lets a leading "[" into the text, which is how Resolve tells a bracket from a
  // key. "list[2]" gives "list" with `rest` at "[2]", and the next call gives "[2" without the
  // closing bracket. It also means that a path that is not empty yields at least one character.
  for (bool first = true; *at != '\0' && (first || !IsDelimiter(*at)); first = false) {
    // "a\.b" becomes the single segment "a.b". A backslash before any other character, or at the
    // end of the path, is kept as ordinary text.
    if (*at == '\\' && IsDelimiter(at[1])) ++at;
    // Tested before the write, so 127 characters fit and the last byte stays free for the
    // terminator.
    if (length == kSegmentSize - 1) return false;
    segment->text[length++] = *at++;
  }
  segment->text[length] = '\0';
  segment->length = length;
  segment->ended_at_dot = *at == '.';
  if (*at == '.' || *at == ']') {
    ++at;
    while (*at == '.' || *at == '\\' || *at == ']') ++at;
  }
  segment->rest = at;
  return true;
}

// An empty text passes as well, so "[]" counts as an index, and strtoll turns it into 0.
bool IsNumeric(const char* text) {
  if (*text == '-') ++text;
  for (; *text != '\0'; ++text) {
    if ((*text < '0' || *text > '9') && *text != '.') return false;
  }
  return true;
}

// Case sensitivity is not stored as a flag; the container's compare function is the setting.
bool IsExact(const DictionaryStruct* container) { return container->compare == String_Compare; }

// Whether the raw path text begins with `key` followed by "." or its end
// (keys that contain dots); `rest` then points after that ".".
bool KeyPrefixesPath(const DictionaryStruct* container, const std::string& key, const char* raw,
                     const char** rest) {
  // With the key "a.b", the path "a.b.c" matches and leaves "c". "a.bc" is refused because the
  // character after the match is "c", and "a.b[0]" because it is a bracket; a dotted key in front
  // of a bracket has to be written "a\.b[0]".
  const size_t length = key.size();
  const bool equal = IsExact(container) ? String_CompareLength(raw, key.c_str(), length)
                                        : String_CompareLengthWithoutCase(raw, key.c_str(), length);
  // A key with an embedded NUL never matches.
  if (!equal || std::strlen(key.c_str()) != length) return false;
  // Reading raw[length] stays inside the path only because the key has no embedded NUL and
  // equalled the path over its full length.
  if (raw[length] != '.' && raw[length] != '\0') return false;
  *rest = raw + length + (raw[length] == '.' ? 1 : 0);
  return true;
}

// Declared ahead because Resolve and Continue call each other, one round for each segment of the
// path.
bool Resolve(DictionaryStruct* container, const char* path, DictionaryStruct** found_container,
             DictionaryItem** found_item);

// Ends the lookup at `item` of `container` or goes on inside its child.
bool Continue(DictionaryStruct* container, DictionaryItem* item, const char* rest,
              DictionaryStruct** found_container, DictionaryItem** found_item) {
  // Nothing left to read means that this item is the target. ReadSegment has already skipped a
  // trailing dot, so "a." finds the same item as "a".
  if (*rest == '\0') {
    *found_container = container;
    *found_item = item;
    return true;
  }
  // The outputs are written only in the branch above, so a branch of the search that fails leaves
  // them as they were.
  return item->child != nullptr && Resolve(Filled(item->child), rest, found_container, found_item);
}

// Tries every item with the key in order: the first under which the rest
// resolves wins. A match without child ends the lookup.
bool ResolveKey(DictionaryStruct* container, const Segment& segment, DictionaryStruct** found_container,
                DictionaryItem** found_item) {
  // Given two items keyed "a", the path "a.b" reaches the second one when the first has a child
  // without "b". When the first has no child at all, the answer is false and the second is not
  // tried.
  for (DictionaryItem* candidate = container->first; candidate != nullptr; candidate = candidate->next) {
    if (!candidate->key.has_value()) continue;
    const char* rest = segment.rest;
    // The plain comparison uses the unescaped text. Only if it fails, and the segment stopped at a
    // dot, is the key tried against the raw path; `rest` moves only when that second test
    // succeeds.
    if (!KeyEquals(container, *candidate->key, segment.text, segment.length) &&
        !(segment.ended_at_dot && KeyPrefixesPath(container, *candidate->key, segment.raw, &rest))) {
      continue;
    }
    if (*rest != '\0' && candidate->child == nullptr) return false;
    if (Continue(container, candidate, rest, found_container, found_item)) return true;
  }
  return false;
}

// "[k=v]": holds when the first item keyed k has the value text v; the match
// is the owning item, so the rest resolves in this same container.
bool ResolveCondition(DictionaryStruct* container, char* condition, const char* rest,
                      DictionaryStruct** found_container, DictionaryItem** found_item) {
  // Splits the segment buffer in place into key and value, which is why the segment is passed as
  // writable. The caller has checked that a "=" is present. The first one splits, so "k=a=b" asks
  // for the value "a=b".
  char* equals = std::strchr(condition, '=');
  *equals = '\0';
  const DictionaryItem* item = FindByKey(container, condition, nullptr);
  std::string_view text;
  if (item == nullptr || !BufferOf(item, &text) || !container->compare(text.data(), equals + 1)) return false;
  // A root has no owning item to return, so a condition tested directly on a root fails even when
  // the value matches.
  if (container->parent == nullptr || container->parent_item == nullptr) return false;
  // For "[0][id=7].name", index 0 leads into that item's child, where id is tested. The match is
  // then item 0 in the parent, and "name" is looked up in its child, the container just tested.
  return Continue(container->parent, container->parent_item, rest, found_container, found_item);
}

bool ResolveBracket(DictionaryStruct* container, Segment& segment, DictionaryStruct** found_container,
                    DictionaryItem** found_item) {
  // Skips the "[" that ReadSegment kept; the closing bracket was never copied.
  char* inner = segment.text + 1;
  if (IsNumeric(inner)) {
    // Base 0 also accepts the octal form, so "[010]" means index 8. A number too large for long
    // long comes back as its limit, which the range check below then refuses, so the cast to int
    // loses nothing.
    const long long index = std::strtoll(inner, nullptr, 0);
    if (index < INT_MIN || index > INT_MAX) return false;
    DictionaryItem* item = FindByIndex(container, static_cast<int>(index), nullptr);
    return item != nullptr && Continue(container, item, segment.rest, found_container, found_item);
  }
  if (std::strchr(inner, '=') != nullptr) {
    return ResolveCondition(container, inner, segment.rest, found_container, found_item);
  }
  // Means the item after the one that owns this container: "a[next]" enters the child of a and
  // comes back out to the item behind a. It therefore needs a to have a child, and a to have a
  // successor.
  if (String_CompareWithoutCase(inner, "next")) {
    DictionaryItem* owner = container->parent_item;
    if (container->parent == nullptr || owner == nullptr || owner->next == nullptr) return false;
    return Continue(container->parent, owner->next, segment.rest, found_container, found_item);
  }
  // Looks inside this container, unlike "next": "list[last-child]" is the last item of list. An
  // empty container has none and fails.
  if (String_CompareWithoutCase(inner, "last-child")) {
    return container->last != nullptr &&
           Continue(container, container->last, segment.rest, found_container, found_item);
  }
  return false;
}

bool Resolve(DictionaryStruct* container, const char* path, DictionaryStruct** found_container,
             DictionaryItem** found_item) {
  // Drops one leading mark at each level whose container has `private_keys` set. Where it is off,
  // the mark stays and becomes the first character of the segment.
  if (container->private_keys && (*path == '.' || *path == '#')) ++path;
  if (*path == '\0') return false;
  Segment segment;
  if (!ReadSegment(path, &segment)) return false;
  if (segment.text[0] == '[') return ResolveBracket(container, segment, found_container, found_item);
  return ResolveKey(container, segment, found_container, found_item);
}

}  // namespace

namespace core::dictionary {

// Both outputs are cleared before the search and written only on success, so a null item is enough
// to recognise a miss. Find relies on that.
bool FindByPath(DictionaryStruct* container, const char* path, DictionaryStruct** found_container,
                DictionaryItem** found_item) {
  *found_container = nullptr;
  *found_item = nullptr;
  if (*path == '\0') return false;
  return Resolve(container, path, found_container, found_item);
}

}  // namespace core::dictionary

bool Dictionary_ItemFindByPath(void* dictionary, const char* path, void** container, void** item) {
  CHECK_DICTIONARY(dictionary);
  CHECK_POINTER(path);
  CHECK_POINTER(container);
  CHECK_POINTER(item);
  // Typed locals are needed because a void** cannot stand in for a pointer to a typed pointer;
  // they are copied out whether or not the path was found.
  DictionaryStruct* found_container;
  DictionaryItem* found_item;
  const bool found = FindByPath(AsContainer(dictionary), path, &found_container, &found_item);
  *container = found_container;
  *item = found_item;
  return found;
}

bool Dictionary_ContainsPath(void* dictionary, const char* path) {
  void* container;
  void* item;
  return Dictionary_ItemFindByPath(dictionary, path, &container, &item);
}

// --- By-path getters: on failure the outputs are cleared and the result is
// false, so callers must check the result instead of presetting a default. --

namespace {

// Result of a lookup for the getters below. A null item means that the path led nowhere.
struct Found {
  void* container = nullptr;
  void* item = nullptr;
};

Found Find(void* dictionary, const char* path) {
  Found found;
  Dictionary_ItemFindByPath(dictionary, path, &found.container, &found.item);
  return found;
}

}  // namespace

// Returns a reference, so a miss has to refer to something that outlives the call: the shared
// kNullOpt.
const std::optional<std::string>& Dictionary_GetStringByPath(void* dictionary, const char* path) {
  const Found found = Find(dictionary, path);
  return found.item != nullptr ? Dictionary_ItemGetString(found.container, found.item) : DictionaryItem::kNullOpt;
}

bool Dictionary_GetStringPtrByPath(void* dictionary, const char* path, const char** value) {
  CHECK_POINTER(value);
  // Binding by reference matters here: the pointer handed out points into the string held by the
  // item, and a local copy would be gone on return. It is valid only while that string is neither
  // changed nor destroyed.
  const std::optional<std::string>& text = Dictionary_GetStringByPath(dictionary, path);
  *value = text.has_value() ? text->c_str() : nullptr;
  return text.has_value();
}

// There is no early return on a miss. This getter and the scalar ones below pass the null item on,
// so what happens to the outputs then is decided in the Found helpers.
bool Dictionary_GetBufferPtrByPath(void* dictionary, const char* path, const char** value, int* length) {
  const Found found = Find(dictionary, path);
  return FoundBuffer(found.container, found.item, value, length);
}

bool Dictionary_CopyStringByPath(void* dictionary, const char* path, char* buffer, int size) {
  const Found found = Find(dictionary, path);
  return FoundCopyString(found.container, found.item, buffer, size);
}

bool Dictionary_GetInt64ByPath(void* dictionary, const char* path, int64_t* value) {
  const Found found = Find(dictionary, path);
  return FoundInt64(found.container, found.item, value);
}

bool Dictionary_GetInt32ByPath(void* dictionary, const char* path, int* value) {
  const Found found = Find(dictionary, path);
  return FoundInt32Low(found.container, found.item, value);
}

bool Dictionary_GetFloatByPath(void* dictionary, const char* path, double* value) {
  const Found found = Find(dictionary, path);
  return FoundFloat(found.container, found.item, value);
}

bool Dictionary_GetBooleanByPath(void* dictionary, const char* path, bool* value) {
  const Found found = Find(dictionary, path);
  return FoundBoolean(found.container, found.item, value);
}

bool Dictionary_GetListByPath(void* dictionary, const char* path, void** child) {
  CHECK_POINTER(child);
  *child = nullptr;
  const Found found = Find(dictionary, path);
  // An item of another type counts as a failure, with the output already null. The child is handed
  // out without adding a reference, so it lives only as long as its item.
  if (found.item == nullptr || AsItem(found.item)->Type() != kDictionaryTypeList) return false;
  *child = AsItem(found.item)->child;
  return true;
}

bool Dictionary_GetDictionaryByPath(void* dictionary, const char* path, void** child) {
  CHECK_POINTER(child);
  *child = nullptr;
  const Found found = Find(dictionary, path);
  return found.item != nullptr && Dictionary_ItemGetDictionaryHandle(found.container, found.item, child);
}

// --- Building paths ----------------------------------------------------------

bool Dictionary_EnsureDictionaryByPath(void* dictionary, const char* path, void** container) {
  CHECK_DICTIONARY(dictionary);
  CHECK_POINTER(path);
  CHECK_POINTER(container);
  *container = nullptr;
  // Goes down one member at a time, creating what is absent. "a.b~.c" enters or creates a, adds a
  // new b even if there is one, and enters or creates c in that new b. An empty path yields the
  // dictionary itself.
  void* current = dictionary;
  const std::string_view text(path);
  for (size_t start = 0; !text.empty();) {
    const size_t dot = text.find('.', start);
    // Members are cut at every dot, with or without a backslash, so a key that contains a dot
    // cannot be matched here as it can in a lookup. For "ab.cd" the first pass takes two
    // characters from 0 and the second takes everything from 3.
    std::string member(StringTrim(text.substr(start, dot == std::string_view::npos ? dot : dot - start)));
    if (!member.empty() && member.back() == '~') {
      member.pop_back();
      current = Dictionary_AddDictionary(current, member.c_str());
    } else {
      DictionaryStruct* found_container;
      DictionaryItem* found_item;
      if (!FindByPath(AsContainer(current), member.c_str(), &found_container, &found_item)) {
        current = Dictionary_AddDictionary(current, member.c_str());
      } else if (found_item->child != nullptr) {
        current = found_item->child;
      } else {
        // The member exists but holds a plain value, which is not replaced. Dictionaries created
        // for earlier members stay in the tree.
        return false;
      }
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  *container = current;
  return true;
}

namespace {

// Splits the path (cut to the working size) at its last "." into the parent
// path, which is ensured, and the key, which `set` stores.
template <typename Set>
bool SetByPath(void* dictionary, const char* path, Set set) {
  // For "a.b.c" the buffer is cut to "a.b", which is ensured, and "c" goes to the by-key setter as
  // it stands, without bracket lookup. A path without a dot is a key of `dictionary` itself. The
  // key points into the local buffer, so `set` must not keep it.
  CHECK_DICTIONARY(dictionary);
  CHECK_POINTER(path);
  char buffer[kDictionaryPathSize];
  String_CopyLength(buffer, path, sizeof buffer);
  void* container = dictionary;
  const char* key = buffer;
  if (char* dot = std::strrchr(buffer, '.')) {
    *dot = '\0';
    key = dot + 1;
    if (!Dictionary_EnsureDictionaryByPath(dictionary, buffer, &container)) return false;
  }
  return set(container, key);
}

}  // namespace

bool Dictionary_SetStringByPath(void* dictionary, const char* path, const char* value) {
  // A null value is stored as an empty text, since a string_view must not be built from null. The
  // explicit string_view also selects the other overload; a plain pointer would call this one
  // again.
  return Dictionary_SetStringByPath(dictionary, path, std::string_view(value != nullptr ? value : ""));
}

bool Dictionary_SetStringByPath(void* dictionary, const char* path, std::string_view value) {
  return SetByPath(dictionary, path,
                   [&](void* container, const char* key) { return Dictionary_SetStringByKey(container, key, value); });
}

bool Dictionary_SetIntByPath(void* dictionary, const char* path, int64_t value) {
  return SetByPath(dictionary, path,
                   [&](void* container, const char* key) { return Dictionary_SetIntByKey(container, key, value); });
}

bool Dictionary_SetFloatByPath(void* dictionary, const char* path, double value) {
  return SetByPath(dictionary, path,
                   [&](void* container, const char* key) { return Dictionary_SetFloatByKey(container, key, value); });
}

bool Dictionary_SetBooleanByPath(void* dictionary, const char* path, bool value) {
  return SetByPath(dictionary, path, [&](void* container, const char* key) {
    return Dictionary_SetBooleanByKey(container, key, value);
  });
}

// `dictionary` is the container that directly holds the item. The path runs from `ancestor` down
// to the item, or from the root when `ancestor` is null. For "name" in the first item of "list"
// the copy grows as "name", "[0].name", "list[0].name".
bool Dictionary_ItemGetPath(void* dictionary, void* item, void* ancestor, char* buffer, int size) {
  CHECK_DICTIONARY(dictionary);
  CHECK_DICTIONARY_ITEM(item);
  // With size 0 the buffer may be null; the call then only tells whether `ancestor` lies above the
  // item.
  if (size > 0) {
    CHECK_POINTER(buffer);
    buffer[0] = '\0';
  }
  // Built backwards from the end of the working copy; components that no
  // longer fit are left off the front.
  char work[kDictionaryPathSize];
  char* const end = work + sizeof work - 1;
  char* begin = end;
  *end = '\0';
  // Once a piece has not fitted, none is added any more. Otherwise a shorter component further up
  // could still fit and the path would have a gap in the middle.
  bool room = true;
  auto prepend = [&](std::string_view text) {
    if (!room || static_cast<size_t>(begin - work) < text.size()) {
      room = false;
      return;
    }
    begin -= text.size();
    std::memcpy(begin, text.data(), text.size());
  };

  DictionaryStruct* level = AsContainer(dictionary);
  const DictionaryItem* at = AsItem(item);
  bool reached;
  for (;;) {
    // Declared inside the loop because `component` may point into it; prepend copies the text
    // before the round ends.
    char index_text[16];
    std::string_view component;
    if (at->key.has_value()) {
      component = *at->key;
    } else {
      index_text[0] = '[';
      // The limit passed to to_chars keeps one byte back for the closing bracket.
      char* digits_end = std::to_chars(index_text + 1, index_text + sizeof index_text - 1, IndexOf(at)).ptr;
      *digits_end++ = ']';
      component = std::string_view(index_text, static_cast<size_t>(digits_end - index_text));
    }
    // A dot goes in front of a key but not in front of an index, so "list" and "[0]" join
    // directly.
    if (begin != end && *begin != '[') prepend(".");
    prepend(component);
    // Compared after the component was added, so the path includes the item's place within
    // `ancestor` but not the name of `ancestor` itself.
    if (level == ancestor) {
      reached = true;
      break;
    }
    if (level->parent == nullptr || level->parent_item == nullptr) {
      // The root was reached without meeting `ancestor`. That is the wanted end when it is null;
      // otherwise the result is false, though the buffer still receives the path from the root.
      reached = ancestor == nullptr;
      break;
    }
    at = level->parent_item;
    level = level->parent;
  }
  if (size > 0) String_CopyLength(buffer, std::string_view(begin, static_cast<size_t>(end - begin)), size);
  return reached;
}

namespace {

// The last ".", "[" or backslash of the path, or null.
const char* LastSeparator(const char* path) {
  // Each hit replaces the one before, so the last one remains: for "a.b[2]" that is the bracket.
  const char* found = nullptr;
  for (const char* at = path; *at != '\0'; ++at) {
    if (*at == '.' || *at == '[' || *at == '\\') found = at;
  }
  return found;
}

}  // namespace

std::string Dictionary_PathGetKey(const char* path) {
  CHECK_POINTER(path);
  const char* separator = LastSeparator(path);
  if (separator == nullptr) return path;
  // A bracket belongs to the key while a dot does not: "a.b[2]" gives "[2]" and "a.b" gives "b".
  return *separator == '[' ? separator : separator + 1;
}

std::string Dictionary_PathGetParent(const char* path) {
  CHECK_POINTER(path);
  const char* separator = LastSeparator(path);
  // The separator itself is left out, so "a.b[2]" gives "a.b". A path with a single component has
  // an empty parent.
  return separator == nullptr ? std::string() : std::string(path, separator);
}
