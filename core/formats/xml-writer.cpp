// The XML writer and the document builders.
#include <strings.h>

#include <string>
#include <string_view>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/formats/document-io.h"
#include "core/formats/xml.h"

namespace core {

namespace {

bool IsEdgeBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The name a writer gives an item: private "text" is the text key again.
std::string ItemName(void* container, void* item, bool* keyed) {
  const std::optional<std::string>& key = Dictionary_ItemGetKey(container, item);
  *keyed = key.has_value();
  // An item without a key and one with an empty key both give an empty name; `keyed` tells them
  // apart.
  if (!key) return std::string();
  if (*key == "text" && Dictionary_ItemIsPrivate(container, item)) return "#text";
  return *key;
}

// Element and attribute names must not hold markup or blanks; a
// declaration's leading "!" or "?" is its own.
bool ValidName(std::string_view name, bool declaration) {
  // One mark at most is removed. The set below also holds "!" and "?", so a second one makes the
  // name invalid.
  if (declaration && !name.empty() && (name[0] == '!' || name[0] == '?')) name.remove_prefix(1);
  if (name.empty()) return false;
  // Read as unsigned so that bytes from 0x80 up do not count as control characters; UTF-8 names
  // pass.
  for (unsigned char c : name) {
    if (c <= ' ' || c == 0x7F || std::string_view("<>&\"'=/!?").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  }
  return true;
}

}  // namespace

// Walks the tree in item order and appends to the text of out_, either through Put or directly
// through text_, which refers to the same string. A problem deep in the tree is recorded in out_
// by Unwritable; Items checks for it before each item, and Done gives the final result.
class XML::Writer {
 public:
  Writer(const XML& xml, void* user, impl::DocumentSink sink) : xml_(xml), out_(user, sink), text_(out_.text()) {}

  bool Write(void* dictionary) {
    Items(dictionary, 0, nullptr);
    return out_.Done();
  }

 private:
  void Put(std::string_view text) { out_.Put(text); }

  void Indent(int depth) {
    if (!xml_.compact_ && depth > 0) text_.append(static_cast<size_t>(4 * depth), ' ');
  }

  void Newline() {
    if (!xml_.compact_) Put("\n");
  }

  // Text or an attribute value with everything a reader would change
  // written as a reference. False for characters XML cannot hold.
  bool Escaped(std::string_view text, bool attribute) {
    // The range from first to last is the text without its edge blanks. For " a b " that is 1 to
    // 4, so the outer blanks become "&#32;" and the inner one stays. The reader trims a run before
    // decoding it, so blanks written as references survive. In text made of blanks alone, each one
    // counts as edge.
    size_t first = 0;
    while (first < text.size() && IsEdgeBlank(text[first])) ++first;
    size_t last = text.size();
    while (last > first && IsEdgeBlank(text[last - 1])) --last;
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      const bool edge = i < first || i >= last;
      switch (c) {
        case '&':
          text_ += "&amp;";
          break;
        case '<':
          text_ += "&lt;";
          break;
        case '>':
          text_ += "&gt;";
          break;
        case '"':
          text_ += attribute ? "&quot;" : "\"";
          break;
        case '\n':
          text_ += "&#10;";
          break;
        case '\r':
          // XML readers turn a raw carriage return into a line feed; the reference keeps it.
          text_ += "&#13;";
          break;
        case '\t':
          // XML readers turn a raw tab in an attribute value into a blank, so there it is written
          // as a reference wherever it stands.
          text_ += edge || attribute ? "&#9;" : "\t";
          break;
        case ' ':
          text_ += edge ? "&#32;" : " ";
          break;
        default:
          // XML 1.0 allows no other control character below the blank, not even as a reference, so
          // the whole save fails.
          if (static_cast<unsigned char>(c) < ' ') return Unwritable();
          text_ += c;
      }
    }
    out_.Check();
    return true;
  }

  // Marks the output as failed and returns false, so that a caller can leave with a single
  // statement.
  bool Unwritable() {
    out_.Fail();
    return false;
  }

  // A view, not a copy; an item without a buffer reads as empty text.
  static std::string_view Text(void* container, void* item) {
    const char* text = nullptr;
    int length = 0;
    if (!Dictionary_ItemGetBufferPtr(container, item, &text, &length) || text == nullptr) return {};
    return std::string_view(text, static_cast<size_t>(length));
  }

  // With list_name set, each item is written under that name: a list "item" holding "a" and "b"
  // gives two sibling elements called "item" and no element around them. This is also why keys
  // inside a list are ignored.
  void Items(void* container, int depth, const std::string* list_name) {
    void* item = nullptr;
    for (bool more = Dictionary_ItemGetFirst(container, &item); more && !out_.failed();
         more = Dictionary_ItemGetNext(container, item, &item)) {
      bool keyed = false;
      std::string name = ItemName(container, item, &keyed);
      if (list_name != nullptr) {
        name = *list_name;
        keyed = true;
      } else if (keyed && !name.empty() && name[0] == '-') {
        continue;  // an attribute: written by its element
      }
      Item(container, item, depth, name, keyed);
    }
  }

  void Item(void* container, void* item, int depth, const std::string& name, bool keyed) {
    // Dictionaries, lists and Nulls without a key have no element name and are left out. Any other
    // item without a key is written as bare text.
    const int type = Dictionary_ItemGetType(container, item);
    void* child = nullptr;
    switch (type) {
      case kDictionaryTypeDictionary:
        if (!keyed) return;
        Dictionary_ItemGetDictionaryHandle(container, item, &child);
        return Element(name, child, depth);
      case kDictionaryTypeList:
        if (!keyed) return;
        Dictionary_ItemGetDictionaryHandle(container, item, &child);
        // The depth is passed on unchanged because a list has no element of its own.
        return Items(child, depth, &name);
      case kDictionaryTypeNull:
        if (keyed) Element(name, nullptr, depth);
        return;
      default:
        break;
    }
    const std::string_view text = Text(container, item);
    if (!keyed || name == "#text") {
      Indent(depth);
      Escaped(text, false);
      Newline();
    } else if (strcasecmp(name.c_str(), "!--") == 0) {
      Comment(text, depth);
    } else {
      // A string item may not use a name starting with "!" or "?"; such names are accepted only in
      // Element, which dictionary and Null items reach.
      if (!ValidName(name, false)) return (void)Unwritable();
      Indent(depth);
      Put("<" + name + ">");
      Escaped(text, false);
      Put("</" + name + ">");
      Newline();
    }
  }

  // "--" may not appear in a comment, nor a "-" right before its end.
  void Comment(std::string_view text, int depth) {
    // The body is written without references, matching the reader, which stores comments
    // undecoded. The blank after the opening mark is trimmed again on loading.
    Indent(depth);
    Put("<!-- ");
    for (size_t i = 0; i < text.size(); ++i) {
      text_ += text[i];
      // The blank goes between two hyphens or after a final one: "a--b" is written as "a- -b", and
      // "x-" gets a blank before the end mark.
      if (text[i] == '-' && (i + 1 == text.size() || text[i + 1] == '-')) text_ += ' ';
      if (static_cast<unsigned char>(text[i]) < ' ' && !IsEdgeBlank(text[i])) return (void)Unwritable();
    }
    Put("-->");
    Newline();
  }

  // `child` null: an empty element (a Null item).
  void Element(const std::string& name, void* child, int depth) {
    // The children are walked twice: Attributes writes those whose key starts with "-" inside the
    // tag, then Items writes the others as content and skips the first group.
    const bool declaration = !name.empty() && (name[0] == '!' || name[0] == '?');
    if (!ValidName(name, true)) return (void)Unwritable();
    Indent(depth);
    Put("<" + name);
    if (child != nullptr && !Attributes(child, declaration, name == "!DOCTYPE")) return;
    // A declaration ends here: it has no closing tag, and items in it that are not attributes are
    // not written.
    if (declaration) {
      Put(">");
      Newline();
      return;
    }
    Put(">");
    void* only = nullptr;
    // A single run of text stays on the line of its tags. Other content gets lines of its own, and
    // the blanks this adds are dropped by the reader, so they do not turn into text items.
    if (child != nullptr && OnlyText(child, &only)) {
      Escaped(Text(child, only), false);
    } else {
      Newline();
      if (child != nullptr) Items(child, depth + 1, nullptr);
      Indent(depth);
    }
    Put("</" + name + ">");
    Newline();
  }

  // Whether the element's content (attributes aside) is one run of text.
  static bool OnlyText(void* element, void** text) {
    int content = 0;
    void* item = nullptr;
    for (bool more = Dictionary_ItemGetFirst(element, &item); more; more = Dictionary_ItemGetNext(element, item, &item)) {
      bool keyed = false;
      const std::string name = ItemName(element, item, &keyed);
      if (keyed && !name.empty() && name[0] == '-') continue;
      // An item without a key has an empty name and fails this test, even if it is text. *text may
      // already be set when a later item makes the result false, so use it only after true.
      if (++content > 1 || name != "#text" || Dictionary_ItemGetType(element, item) != kDictionaryTypeString)
        return false;
      *text = item;
    }
    return content == 1;
  }

  // A document type's literals (the words after PUBLIC or SYSTEM) and any
  // of its words holding a blank were quoted in the text they came from;
  // the reader keeps them without their quotes, so they get them back.
  static bool QuoteDocTypeWord(std::string* word, bool literal) {
    // The reader takes only the double quote as a quote, so a single-quoted literal without blanks
    // arrives with its quotes still on and must not get a second pair.
    const bool quoted = word->size() >= 2 && ((word->front() == '"' && word->back() == '"') ||
                                              (word->front() == '\'' && word->back() == '\''));
    if (quoted || (!literal && word->find_first_of(" \t\r\n") == std::string::npos)) return true;
    // Double quotes are used unless the word holds one, then single quotes. A word holding both
    // kinds cannot be written, as a literal has no escape for its own quote.
    const char quote = word->find('"') == std::string::npos ? '"' : '\'';
    if (word->find(quote) != std::string::npos) return false;
    word->insert(word->begin(), quote);
    word->push_back(quote);
    return true;
  }

  bool Attributes(void* element, bool declaration, bool doctype) {
    int literals = 0;  // document-type words still to come as literals
    void* item = nullptr;
    for (bool more = Dictionary_ItemGetFirst(element, &item); more; more = Dictionary_ItemGetNext(element, item, &item)) {
      const std::optional<std::string>& key = Dictionary_ItemGetKey(element, item);
      if (!key || key->empty() || (*key)[0] != '-') continue;
      const std::string name = key->substr(1);
      const int type = Dictionary_ItemGetType(element, item);
      // Items skips every key starting with "-" as well, so a dictionary or list under such a key
      // does not appear in the output at all.
      if (type == kDictionaryTypeDictionary || type == kDictionaryTypeList) continue;
      if (type == kDictionaryTypeNull) {
        // A declaration's words (quoted identifiers included) and its
        // closing "?" are written as they are.
        if (declaration) {
          if (name.empty() || name.find_first_of("<>") != std::string::npos) return Unwritable();
          // Written without a blank in front, so that it joins the ">" which Element adds and
          // forms the "?>" that ends the declaration.
          if (name == "?") {
            Put(name);
            continue;
          }
          std::string word = name;
          if (doctype) {
            if (!QuoteDocTypeWord(&word, literals > 0)) return Unwritable();
            // For the words html, PUBLIC, id, uri the count runs 0, 2, 1, 0, so id and uri are
            // quoted even without blanks in them. The word is compared after quoting, but only
            // while no literal is due.
            literals = literals > 0 ? literals - 1 : word == "PUBLIC" ? 2 : word == "SYSTEM" ? 1 : 0;
          }
          Put(" " + word);
          continue;
        }
        if (!ValidName(name, false)) return Unwritable();
        Put(" " + name);
        continue;
      }
      if (!ValidName(name, false)) return Unwritable();
      Put(" " + name + "=\"");
      if (!Escaped(Text(element, item), true)) return false;
      Put("\"");
    }
    return true;
  }

  const XML& xml_;
  impl::DocumentText out_;
  std::string& text_;
};

// The Writer lives for one call, so no output state carries over between saves.
bool XML::WriteTo(void* user, bool (*sink)(void* user, const char* data, size_t size)) {
  return Writer(*this, user, sink).Write(dictionary_);
}

// Finds or makes the "?xml" dictionary and sets its two attributes. A null version or encoding
// removes that attribute instead of leaving an old value.
bool XML::EnsureRoot(void* dictionary, const char* version, const char* encoding, void** item) {
  CHECK_POINTER(dictionary);
  CHECK_POINTER(item);
  void* root = nullptr;
  void* child = nullptr;
  if (!Dictionary_ItemFindByKey(dictionary, "?xml", nullptr, &root) ||
      Dictionary_ItemGetType(dictionary, root) != kDictionaryTypeDictionary) {
    // An item of that name but of another type is dropped and made anew as a dictionary.
    if (root != nullptr) Dictionary_Remove(dictionary, &root);
    Dictionary_Insert(dictionary, nullptr, "?xml", &root);
    Dictionary_ItemSetType(dictionary, root, kDictionaryTypeDictionary);
  }
  Dictionary_ItemGetDictionaryHandle(dictionary, root, &child);
  const auto set = [child](const char* key, const char* value) {
    if (value != nullptr) {
      Dictionary_SetStringByKey(child, key, value);
      return;
    }
    Dictionary_RemoveByKey(child, key);
  };
  set("-version", version);
  set("-encoding", encoding);
  // The closing "?" comes last, after the attributes.
  void* last = nullptr;
  const char* key = nullptr;
  // Attributes writes items in their stored order, so "-?" has to be the last one. If it is
  // followed by another item, such as an encoding added later, it is removed and added again at
  // the end.
  if (!Dictionary_ItemGetLast(child, &last) || !Dictionary_ItemIsNull(child, last) ||
      !Dictionary_ItemGetKeyPtr(child, last, &key) || key == nullptr || strcasecmp(key, "-?") != 0) {
    Dictionary_RemoveByKey(child, "-?");
    Dictionary_AddNull(child, "-?");
  }
  *item = root;
  return true;
}

bool XML::EnsureDocType(void* dictionary, const char* word1, const char* word2, const char* word3, const char* word4,
                        void** item) {
  CHECK_POINTER(dictionary);
  CHECK_POINTER(word1);
  CHECK_POINTER(word2);
  CHECK_POINTER(word3);
  CHECK_POINTER(word4);
  CHECK_POINTER(item);
  void* doctype = nullptr;
  if (!Dictionary_ItemFindByKey(dictionary, "!DOCTYPE", nullptr, &doctype)) {
    void* root = nullptr;
    // Without a "?xml" item root stays null, the same position that EnsureRoot passes for its own
    // insert.
    Dictionary_ItemFindByKey(dictionary, "?xml", nullptr, &root);
    Dictionary_Insert(dictionary, root, "!DOCTYPE", &doctype);
  }
  // Going through Null discards the words of an earlier call, so the four added below do not pile
  // up behind old ones.
  Dictionary_ItemSetType(dictionary, doctype, kDictionaryTypeNull);
  Dictionary_ItemSetType(dictionary, doctype, kDictionaryTypeDictionary);
  void* child = nullptr;
  Dictionary_ItemGetDictionaryHandle(dictionary, doctype, &child);
  // Words go in without quotes, since QuoteDocTypeWord adds them on saving. An empty word gives
  // the key "-", which Attributes refuses, so the save would fail.
  for (const char* word : {word1, word2, word3, word4}) Dictionary_AddNull(child, ("-" + std::string(word)).c_str());
  *item = doctype;
  return true;
}

bool XML::EnsureElement(void* dictionary, const char* name, void** item, void** child) {
  return Dictionary_EnsureDictionary(dictionary, name, item, child);
}

// The name is stored with "-" in front, the form the reader gives attributes: "id" becomes "-id".
// It is not checked here; a name that ValidName refuses makes the later save fail.
bool XML::EnsureAttribute(void* dictionary, const char* name, const char* value) {
  CHECK_POINTER(name);
  CHECK_POINTER(value);
  std::string key = name;
  key.insert(key.begin(), '-');  // ("-" + text trips GCC 12's -Wrestrict at -O2)
  return Dictionary_SetStringByKey(dictionary, key.c_str(), value);
}

}  // namespace core
