// The XML property-list reader and writer, on top of core::XML.
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/formats/document-io.h"
#include "core/formats/plist.h"
#include "core/formats/xml.h"
#include "core/text/number-text.h"

namespace core {

namespace {

// Translates between property-list elements and Dictionary items, with core::XML doing the parsing
// and writing. Loading parses the text into a temporary document, finds its plist element and
// copies the content to the target through LoadDictionary and LoadValue, which call each other for
// nested containers. Saving goes the other way: Build fills a temporary document through
// SaveDictionary and SaveItem, and SaveDocument passes it to the writer. In both directions the
// keyed flag tells a dict, with key elements before its values, from an array.
constexpr char kPublicId[] = "\"-//Apple//DTD PLIST 1.0//EN\"";
// Both identifiers carry their own double quotes, as they are passed to EnsureDocType unchanged.
constexpr char kSystemId[] = "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\"";

bool Named(const std::string& name, const char* expected) { return strcasecmp(name.c_str(), expected) == 0; }

// A document Dictionary released at the end of a scope.
struct Document {
  // Keep it as a local and don't copy it: every copy would release the same root.
  Document() : root(Dictionary_Create()) {}
  ~Document() { Dictionary_Release(&root); }
  void* root;
};

// The element's text: a String item's value, or "" for an empty element.
bool ElementText(void* source, void* item, std::string* text) {
  const int type = Dictionary_ItemGetType(source, item);
  if (type == kDictionaryTypeString) {
    *text = Dictionary_ItemGetString(source, item).value_or(std::string());
    return true;
  }
  void* child = nullptr;
  // An element without text can also arrive as a Dictionary. It counts as empty if it holds
  // nothing but attributes, whose keys start with "-".
  if (type == kDictionaryTypeDictionary && Dictionary_ItemGetDictionaryHandle(source, item, &child)) {
    // Attributes aside, an empty element.
    void* inner = nullptr;
    for (bool more = Dictionary_ItemGetFirst(child, &inner); more; more = Dictionary_ItemGetNext(child, inner, &inner)) {
      const std::optional<std::string>& key = Dictionary_ItemGetKey(child, inner);
      if (!key || key->empty() || (*key)[0] != '-') return false;
    }
    // Callers reuse their string, and LoadDictionary does so for each key, so an old value must
    // not remain.
    text->clear();
    return true;
  }
  return false;
}

}  // namespace

PlistXML::PlistXML(const Printable* parent, void* dictionary) : Printable("PlistXML", parent), dictionary_(dictionary) {}

bool PlistXML::Load(const void* data, size_t size) {
  CHECK_POINTER(data);
  return impl::LoadFromMemory(data, size, [this](Stream* stream) { return LoadStream(stream); });
}

bool PlistXML::LoadStream(Stream* stream) {
  CHECK_POINTER(stream);
  if (dictionary_ == nullptr) return false;
  // The XML is parsed completely into this document first, so malformed XML fails before the
  // target is touched.
  Document document;
  XML xml(document.root);
  if (!xml.LoadStream(stream)) return false;
  void* plist = nullptr;
  void* item = nullptr;
  // The first element named plist, in any case.
  for (bool more = Dictionary_ItemGetFirst(document.root, &item); more;
       more = Dictionary_ItemGetNext(document.root, item, &item)) {
    const std::optional<std::string>& key = Dictionary_ItemGetKey(document.root, item);
    // Requires child items too: a plist element that holds just text is passed over and ends in
    // the message below.
    if (key && Named(*key, "plist") && Dictionary_ItemGetType(document.root, item) == kDictionaryTypeDictionary) {
      Dictionary_ItemGetDictionaryHandle(document.root, item, &plist);
      break;
    }
  }
  if (plist == nullptr) {
    Log(Severity::kError, "Failed to find plist doctype");
    return false;
  }
  // The plist element's one object: a dict fills the Dictionary, anything
  // else becomes one item without key.
  bool ok = true;
  for (bool more = Dictionary_ItemGetFirst(plist, &item); more && ok; more = Dictionary_ItemGetNext(plist, item, &item)) {
    const std::optional<std::string>& key = Dictionary_ItemGetKey(plist, item);
    // Attributes and items named with "!" or "?" aren't list content. If nothing else follows, the
    // load succeeds and adds nothing.
    if (key && !key->empty() && ((*key)[0] == '-' || (*key)[0] == '!' || (*key)[0] == '?')) continue;
    if (!key) {
      ok = false;
      break;
    }
    void* child = nullptr;
    if (Named(*key, "dict") && Dictionary_ItemGetDictionaryHandle(plist, item, &child)) {
      ok = LoadDictionary(child, dictionary_, true);
    } else {
      ok = LoadValue(plist, item, *key, dictionary_, nullptr);
    }
    // The first real element decides the result; later ones are not looked at.
    break;
  }
  if (!ok) Log(Severity::kError, "Error while trying to parse plist");
  return ok;
}

// Walks the children of a dict or array. For a dict, have_key switches between expecting a key and
// expecting a value: key a, integer 1, key b, integer 2 is accepted, while two keys in a row or a
// value without key fail. For an array each child is a value, so a key element there reaches
// LoadValue and is refused as unsupported.
bool PlistXML::LoadDictionary(void* source, void* target, bool keyed) {
  std::string key;
  bool have_key = false;
  void* item = nullptr;
  for (bool more = Dictionary_ItemGetFirst(source, &item); more; more = Dictionary_ItemGetNext(source, item, &item)) {
    const std::optional<std::string>& name = Dictionary_ItemGetKey(source, item);
    if (!name) return false;  // text outside any element
    if (Dictionary_ItemIsPrivate(source, item)) return false;  // text beside elements
    // These leave have_key alone, so one of them may stand between a key and its value.
    if (!name->empty() && ((*name)[0] == '-' || (*name)[0] == '!' || (*name)[0] == '?')) continue;
    if (keyed && Named(*name, "key")) {
      if (have_key || !ElementText(source, item, &key)) return false;
      have_key = true;
      continue;
    }
    if (keyed && !have_key) return false;
    if (!LoadValue(source, item, *name, target, keyed ? key.c_str() : nullptr)) return false;
    have_key = false;
  }
  // A key still waiting at the end has no value, which makes the dict invalid.
  return !have_key;
}

bool PlistXML::LoadValue(void* source, void* item, const std::string& name, void* target, const char* key) {
  std::string text;
  void* child = nullptr;
  if (Named(name, "dict") || Named(name, "array")) {
    // Text inside a dict or array element makes it a String item, which has no children to walk.
    if (Dictionary_ItemGetType(source, item) != kDictionaryTypeDictionary) return false;
    Dictionary_ItemGetDictionaryHandle(source, item, &child);
    void* made = nullptr;
    if (Named(name, "dict")) {
      // The container is added before its content is read, so a failure further down leaves it in
      // the target partly filled.
      made = Dictionary_AddDictionary(target, key);
    } else {
      Dictionary_AddList(target, key, &made);
    }
    return LoadDictionary(child, made, Named(name, "dict"));
  }
  if (Named(name, "true") || Named(name, "false")) {
    // The element's name is the value, so any text inside it is an error.
    if (!ElementText(source, item, &text) || !text.empty()) return false;
    return Dictionary_AddBoolean(target, key, Named(name, "true"));
  }
  if (Named(name, "string")) {
    if (!ElementText(source, item, &text)) return false;
    return Dictionary_AddString(target, key, std::string_view(text));
  }
  if (Named(name, "integer") || Named(name, "real")) {
    // Numbers need text, unlike a string element, which may be empty.
    if (!ElementText(source, item, &text) || text.empty()) return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but doesn't clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    // "0x1F" gives 31 and "010" gives 8. The whole text must be used up, so "12x" fails, as does
    // 9223372036854775808, which is one too large.
    if (Named(name, "integer")) {
      // Base by prefix: "0x" hexadecimal, "0" octal.
      const long long value = std::strtoll(text.c_str(), &end, 0);
      if (*end != '\0' || errno == ERANGE) return false;
      return Dictionary_AddInt(target, key, value);
    }
    double value = 0;
    // The result is the number of characters read; fewer than the whole text means that something
    // follows the number.
    if (String_ReadDouble(text, &value) != text.size()) return false;
    void* added = nullptr;
    Dictionary_Add(target, key, &added);
    Dictionary_ItemSetType(target, added, kDictionaryTypeFloat64);
    // Stores the number's shortest text instead of the source's spelling: "1.50" becomes "1.5".
    return Dictionary_ItemSetBuffer(target, added, Plist::RealText(value));
  }
  // Any other element name ends here, date and data included, and fails the whole load.
  Log(Severity::kError, "Unsupported data type encountered [{}]", name);
  return false;
}

bool PlistXML::Build(void* document) {
  CHECK_POINTER(document);
  if (dictionary_ == nullptr) return false;
  // Whatever the document held before is dropped, so the result depends on dictionary_ alone.
  Dictionary_Reset(document);
  void* item = nullptr;
  void* plist = nullptr;
  // The same item variable goes through all three calls, which add the parts in the order they
  // have in the file.
  XML::EnsureRoot(document, "1.0", "UTF-8", &item);
  XML::EnsureDocType(document, "plist", "PUBLIC", kPublicId, kSystemId, &item);
  XML::EnsureElement(document, "plist", &item, &plist);
  XML::EnsureAttribute(plist, "version", "1.0");
  // One item without key is the list's top object.
  void* only = nullptr;
  // Counterpart of LoadStream, which stores a top object other than a dict as one item without
  // key. A single item with a key is still written as a dict, and so is an empty Dictionary.
  if (Dictionary_ItemGetCount(dictionary_) == 1 && Dictionary_ItemGetFirst(dictionary_, &only) &&
      !Dictionary_ItemGetKey(dictionary_, only).has_value()) {
    return SaveItem(dictionary_, only, plist);
  }
  void* dict = Dictionary_AddDictionary(plist, "dict");
  return SaveDictionary(dictionary_, dict, true);
}

bool PlistXML::SaveDictionary(void* source, void* target, bool keyed) {
  // Sorting a list of handles leaves the source Dictionary in its own order.
  std::vector<void*> items;
  void* item = nullptr;
  for (bool more = Dictionary_ItemGetFirst(source, &item); more; more = Dictionary_ItemGetNext(source, item, &item))
    items.push_back(item);
  // Keys are compared by bytes, so "B" comes before "a". Array items keep their order, which is
  // part of their meaning.
  if (keyed) {
    std::stable_sort(items.begin(), items.end(), [source](void* a, void* b) {
      return Dictionary_ItemGetKey(source, a).value_or(std::string()) <
             Dictionary_ItemGetKey(source, b).value_or(std::string());
    });
  }
  for (void* each : items) {
    if (keyed) {
      const std::string key = Dictionary_ItemGetKey(source, each).value_or(std::string());
      // The key element must come directly before its value, as LoadDictionary pairs them by
      // position. An item without key gets an empty one.
      Dictionary_AddString(target, "key", std::string_view(key));
    }
    if (!SaveItem(source, each, target)) return false;
  }
  return true;
}

bool PlistXML::SaveItem(void* source, void* item, void* target) {
  const int type = Dictionary_ItemGetType(source, item);
  const char* text = nullptr;
  int length = 0;
  void* child = nullptr;
  switch (type) {
    case kDictionaryTypeBoolean: {
      bool value = false;
      Dictionary_ItemGetBoolean(source, item, &value);
      // Written as an empty element whose name carries the value, the form LoadValue expects.
      return Dictionary_AddDictionary(target, value ? "true" : "false") != nullptr;
    }
    case kDictionaryTypeInt64: {
      int64_t value = 0;
      Dictionary_ItemGetInt64(source, item, &value);
      return Dictionary_AddString(target, "integer", std::string_view(std::to_string(value)));
    }
    case kDictionaryTypeFloat64: {
      // The stored text is read as a number and formatted anew, so the output has RealText's form
      // whatever spelling the item held.
      Dictionary_ItemGetBufferPtr(source, item, &text, &length);
      double value = 0;
      String_ReadDouble(std::string_view(text, static_cast<size_t>(length)), &value);
      return Dictionary_AddString(target, "real", std::string_view(Plist::RealText(value)));
    }
    case kDictionaryTypeString:
      if (!Dictionary_ItemGetBufferPtr(source, item, &text, &length)) return false;
      return Dictionary_AddString(target, "string", std::string_view(text, static_cast<size_t>(length)));
    case kDictionaryTypeList:
    case kDictionaryTypeDictionary: {
      const bool dict = type == kDictionaryTypeDictionary;
      Dictionary_ItemGetDictionaryHandle(source, item, &child);
      void* element = Dictionary_AddDictionary(target, dict ? "dict" : "array");
      return SaveDictionary(child, element, dict);
    }
    // One item of another type stops the whole save, since the false result is passed up through
    // every level.
    default:
      Log(Severity::kError, "Unsupported data type encountered [{}]", type);
      return false;
  }
}

// Builds the document and hands an indented XML writer of it to `save`.
template <typename Save>
bool SaveDocument(PlistXML& plist, Save save) {
  // Declared before the writer, so that it is released after it. Build finishes before save runs,
  // so a list that can't be converted leaves the output untouched.
  Document document;
  if (!plist.Build(document.root)) return false;
  XML xml(document.root);
  xml.SetCompact(false);
  return save(xml);
}

bool PlistXML::Save(const char* path) {
  CHECK_POINTER(path);
  return SaveDocument(*this, [path](XML& xml) { return xml.SaveFile(path); });
}

bool PlistXML::SaveStream(Stream* stream) {
  CHECK_POINTER(stream);
  return SaveDocument(*this, [stream](XML& xml) { return xml.SaveStream(stream); });
}

}  // namespace core
