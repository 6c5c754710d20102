// The JSON writer: the bound Dictionary as pretty or compact text.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/formats/document-io.h"
#include "core/formats/json-escape.h"
#include "core/formats/json-number.h"
#include "core/formats/json.h"

namespace core {

// Writes a Dictionary as JSON text into a sink, in large pieces; the first
// sink failure stops the writing.
class JSON::Writer {
 public:
  // Takes a piece of the text; false stops the writing.
  using Sink = impl::DocumentSink;

  // Only a reference to `json` is kept, so it has to outlive the writer; both callers in this file
  // use a temporary Writer for a single Write call.
  Writer(const JSON& json, void* user, Sink sink) : json_(json), out_(user, sink) {}

  bool Write(void* dictionary) {
    void* first = nullptr;
    // A document that was a top-level array or scalar holds one unkeyed item: no braces.
    if (!Dictionary_ItemGetFirst(dictionary, &first) || Dictionary_ItemGetKey(dictionary, first).has_value()) {
      // An empty Dictionary also takes this branch, because the failed ItemGetFirst ends the test
      // before a key is asked for; compact text is then "{}".
      Put("{");
      Newline();
      Items(dictionary, 1);
      Put("}");
      Newline();
    } else {
      // Depth 0 leaves the lone item without indentation, while nested items still move in by one
      // level each.
      Items(dictionary, 0);
    }
    return out_.Done();
  }

 private:
  void Put(std::string_view text) { out_.Put(text); }

  void Newline() {
    if (!json_.compact_) Put("\n");
  }

  // Appends the blanks straight to the pending text; with an indentation of 4, depth 2 gives 8
  // blanks.
  void Indent(int depth) {
    if (!json_.compact_) out_.text().append(static_cast<size_t>(json_.indentation_ * depth), ' ');
  }

  // The escaped characters go directly onto the end of the pending text, without a temporary
  // string; as this bypasses Put, Check is called on the text afterwards.
  void Escaped(std::string_view text) {
    JsonEscape(text).Copy(std::back_inserter(out_.text()));
    out_.Check();
  }

  // The next item is fetched before the current one is written, because the comma depends on
  // whether another follows. The failure test ends the loop at each nesting level, so a fault deep
  // inside unwinds the whole recursion.
  void Items(void* container, int depth) {
    void* item = nullptr;
    bool more = Dictionary_ItemGetFirst(container, &item);
    while (more && !out_.failed()) {
      void* next = nullptr;
      more = Dictionary_ItemGetNext(container, item, &next);
      Item(container, item, depth);
      if (more) Put(",");
      Newline();
      item = next;
    }
  }

  void Item(void* container, void* item, int depth) {
    Indent(depth);
    const std::optional<std::string>& key = Dictionary_ItemGetKey(container, item);
    // An item without a key, such as a list element, is written as its value alone.
    if (key.has_value()) {
      Put("\"");
      if (json_.write_private_prefix_ && Dictionary_ItemIsPrivate(container, item)) Put(".");
      Escaped(*key);
      Put(json_.compact_ ? "\":" : "\": ");
    }
    const char* value = nullptr;
    int length = 0;
    switch (Dictionary_ItemGetType(container, item)) {
      case kDictionaryTypeNull:
        Put("null");
        break;
      case kDictionaryTypeBoolean:
      case kDictionaryTypeString:
        Dictionary_ItemGetBufferPtr(container, item, &value, &length);
        // The stored text of a Boolean is copied as it stands, without quotes; a String gets
        // quotes and, unless the Dictionary flags it, the escaping pass.
        if (Dictionary_ItemGetType(container, item) == kDictionaryTypeBoolean) {
          Put(std::string_view(value, static_cast<size_t>(length)));
        } else {
          Put("\"");
          if (Dictionary_ItemIsSafeString(container, item)) {
            Put(std::string_view(value, static_cast<size_t>(length)));
          } else {
            Escaped(std::string_view(value, static_cast<size_t>(length)));
          }
          Put("\"");
        }
        break;
      case kDictionaryTypeInt64:
      case kDictionaryTypeFloat64:
        Dictionary_ItemGetBufferPtr(container, item, &value, &length);
        // A null pointer is swapped for a literal so that the view is not built on null; the
        // length stays as reported.
        Number(std::string_view(value != nullptr ? value : "", static_cast<size_t>(length)));
        break;
      case kDictionaryTypeList:
      case kDictionaryTypeDictionary: {
        const bool list = Dictionary_ItemGetType(container, item) == kDictionaryTypeList;
        void* child = nullptr;
        Dictionary_ItemGetDictionaryHandle(container, item, &child);
        Put(list ? "[" : "{");
        Newline();
        // Children go one level deeper, and the closing bracket returns to this item's own depth.
        // The comma and line feed after that bracket come from the Items loop that called here.
        Items(child, depth + 1);
        Indent(depth);
        Put(list ? "]" : "}");
        break;
      }
      default:
        json_.Log(Severity::kError, "Unknown dictionary item type");
        out_.Fail();
        break;
    }
  }

  // The stored text when it is a JSON number, else a JSON form of its value;
  // a number item without one fails the writing.
  void Number(std::string_view text) {
    switch (impl::JsonNumberText(text, &number_)) {
      case impl::JsonNumberForm::kAsIs:
        Put(text);
        break;
      case impl::JsonNumberForm::kRewritten:
        Put(number_);
        break;
      case impl::JsonNumberForm::kNone:
        json_.Log(Severity::kError, "Number item without a number [{}]", text);
        out_.Fail();
        break;
    }
  }

  const JSON& json_;
  impl::DocumentText out_;
  // Receives the rewritten form of a number; being a member, its storage can be reused by the next
  // number item.
  std::string number_;
};

// Does not test dictionary_ for null; operator<< makes that test itself.
bool JSON::WriteTo(void* user, bool (*sink)(void* user, const char* data, size_t size)) {
  return Writer(*this, user, sink).Write(dictionary_);
}

// With no Dictionary bound, nothing is written and the stream state is left alone. A failed write
// shows up as failbit, which throws if the stream has exceptions enabled for it.
std::ostream& operator<<(std::ostream& stream, const JSON& json) {
  if (json.dictionary_ != nullptr) {
    if (!JSON::Writer(json, &stream, impl::OstreamSink).Write(json.dictionary_)) stream.setstate(std::ios::failbit);
  }
  return stream;
}

}  // namespace core
