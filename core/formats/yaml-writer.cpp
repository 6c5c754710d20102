// The YAML writer: the bound Dictionary as block YAML, two blanks per level.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/formats/document-io.h"
#include "core/formats/json-escape.h"
#include "core/formats/yaml-scalar.h"
#include "core/formats/yaml.h"

namespace core {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Plain texts that other readers take for something other than a string.
constexpr const char* kSpecialWords[] = {"~", "yes", "no", "on", "off", ".inf", "+.inf", "-.inf", ".nan", "<<", "="};

// Whether a plain text would not read back as the same string: another type,
// an indicator at its start, or a colon at its end.
bool ReadsAsOther(std::string_view text, bool key) {
  if (impl::YamlTypeOfPlain(text, false) != impl::YamlPlainType::kString) return true;
  if (std::strchr("'\"&*@`,!|>%?:-]}", text[0]) != nullptr) return true;
  if (IsDigit(text[0]) || (text.size() > 1 && std::strchr("+-.", text[0]) != nullptr &&
                           (IsDigit(text[1]) || text[1] == '.'))) {
    return true;
  }
  for (const char* word : kSpecialWords) {
    if (text.size() == std::strlen(word) && strncasecmp(text.data(), word, text.size()) == 0) return true;
  }
  // An unquoted key cannot hold "#".
  return text.back() == ':' || (key && text.find('#') != std::string_view::npos);
}

bool IsSurrogateEscape(std::string_view text, size_t at, char first, char last) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return false;
  const char c = static_cast<char>(text[at + 2] | 0x20);
  const char d = static_cast<char>(text[at + 3] | 0x20);
  return c == 'd' && d >= first && d <= last;
}

int HexValue(char c) {
  c = static_cast<char>(c | 0x20);
  return c >= 'a' ? c - 'a' + 10 : c - '0';
}

// A surrogate pair of escapes becomes one \U escape: YAML has no surrogates.
std::string JoinSurrogates(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (IsSurrogateEscape(text, i, '8', 'b') && IsSurrogateEscape(text, i + 6, 'c', 'f')) {
      uint32_t high = 0;
      uint32_t low = 0;
      for (int k = 0; k < 4; ++k) {
        high = high * 16 + static_cast<uint32_t>(HexValue(text[i + 2 + k]));
        low = low * 16 + static_cast<uint32_t>(HexValue(text[i + 8 + k]));
      }
      out += fmt::format("\\U{:08X}", 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00));
      i += 12;
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace

// Writes a Dictionary as YAML text into a sink, in large pieces; the first
// sink failure stops the writing.
class YAML::Writer {
 public:
  using Sink = impl::DocumentSink;

  Writer(const YAML& yaml, void* user, Sink sink) : yaml_(yaml), out_(user, sink) {}

  bool Write(void* root) {
    void* first = nullptr;
    if (!Dictionary_ItemGetFirst(root, &first)) return false;
    void* next = nullptr;
    void* child = nullptr;
    // A document that was a top-level sequence or scalar holds one unkeyed item.
    if (!Dictionary_ItemGetKey(root, first).has_value() && !Dictionary_ItemGetNext(root, first, &next)) {
      if (Dictionary_ItemGetDictionaryHandle(root, first, &child) && !Dictionary_IsEmpty(child)) {
        Items(child, 0, false);
      } else {
        RootValue(root, first);
      }
    } else {
      Items(root, 0, false);
    }
    Put("\n");
    return out_.Done();
  }

 private:
  void Put(std::string_view text) { out_.Put(text); }

  void Indent(int depth) { out_.text().append(static_cast<size_t>(2 * depth), ' '); }

  // The items of a container at `depth`; with `inline_first` the first one
  // follows a dash already written.
  void Items(void* container, int depth, bool inline_first) {
    void* item = nullptr;
    bool more = Dictionary_ItemGetFirst(container, &item);
    bool first = true;
    while (more && !out_.failed()) {
      void* next = nullptr;
      more = Dictionary_ItemGetNext(container, item, &next);
      if (!(first && inline_first)) Indent(depth);
      Item(container, item, depth);
      if (more) Put("\n");
      first = false;
      item = next;
    }
  }

  void Item(void* container, void* item, int depth) {
    void* child = nullptr;
    const bool filled =
        Dictionary_ItemGetDictionaryHandle(container, item, &child) && !Dictionary_IsEmpty(child);
    const std::optional<std::string>& key = Dictionary_ItemGetKey(container, item);
    if (key.has_value()) {
      const bool dot = yaml_.write_private_prefix_ && Dictionary_ItemIsPrivate(container, item);
      Text(dot ? "." + *key : *key, true);
      Put(":");
      if (filled) {
        Put("\n");
        Items(child, depth + 1, false);
      } else {
        Put(" ");
        Value(container, item, depth);
      }
      return;
    }
    void* first = nullptr;
    if (filled && (Dictionary_ItemGetType(container, item) == kDictionaryTypeList ||
                   (Dictionary_ItemGetFirst(child, &first) && !Dictionary_ItemGetKey(child, first).has_value()))) {
      // A nested sequence starts on a line of its own.
      Put("-\n");
      Items(child, depth + 1, false);
    } else if (filled) {
      Put("- ");
      Items(child, depth + 1, true);
    } else {
      Put("- ");
      Value(container, item, depth + 1);
    }
  }

  // A root scalar. At the start of a line a leading "-" reads as a sequence
  // entry, so a number such as "-1" is quoted (and reads back as a String).
  void RootValue(void* root, void* item) {
    const int type = Dictionary_ItemGetType(root, item);
    const char* value = nullptr;
    int length = 0;
    if (type != kDictionaryTypeString && !Dictionary_ItemIsContainer(root, item) &&
        Dictionary_ItemGetBufferPtr(root, item, &value, &length) && length > 0 && value[0] == '-') {
      Put("'");
      Put(std::string_view(value, static_cast<size_t>(length)));
      Put("'");
      return;
    }
    Value(root, item, 0);
  }

  // A scalar or an empty container, after its key or dash.
  void Value(void* container, void* item, int depth) {
    const char* value = nullptr;
    int length = 0;
    switch (Dictionary_ItemGetType(container, item)) {
      case kDictionaryTypeList:
      case kDictionaryTypeDictionary:
        Indent(depth);
        Put(Dictionary_ItemGetType(container, item) == kDictionaryTypeList ? "[]" : "{}");
        break;
      case kDictionaryTypeString:
        Dictionary_ItemGetBufferPtr(container, item, &value, &length);
        Text(std::string_view(value, static_cast<size_t>(length)), false);
        break;
      default:
        Dictionary_ItemGetBufferPtr(container, item, &value, &length);
        if (value != nullptr) Put(std::string_view(value, static_cast<size_t>(length)));
        break;
    }
  }

  // A key or string, escaped and quoted so that it reads back unchanged.
  void Text(std::string_view text, bool key) {
    if (text.empty()) {
      Put("\"\"");
      return;
    }
    escaped_.clear();
    JsonEscape(text).Copy(std::back_inserter(escaped_));
    if (escaped_.find('\\') != std::string::npos) {
      Put("\"");
      Put(JoinSurrogates(escaped_));
      Put("\"");
    } else if (IsBlank(text[0]) || text[0] == '{' || text[0] == '[' || text[0] == '#' ||
               text.find(": ") != std::string_view::npos || text.find(" #") != std::string_view::npos ||
               ReadsAsOther(text, key)) {
      Put("'");
      for (char c : text) Put(c == '\'' ? std::string_view("''") : std::string_view(&c, 1));
      Put("'");
    } else if (IsBlank(text.back())) {
      Put("\"");
      Put(escaped_);
      Put("\"");
    } else {
      Put(text);
    }
  }

  const YAML& yaml_;
  impl::DocumentText out_;
  std::string escaped_;
};

bool YAML::WriteTo(void* user, bool (*sink)(void* user, const char* data, size_t size)) {
  return Writer(*this, user, sink).Write(dictionary_);
}

}  // namespace core
