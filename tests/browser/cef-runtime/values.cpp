// List values and process messages of the runtime: library objects, one
// count each, and their bytes on the channel.
#include <glib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/browser/cef-runtime/bridge.h"
#include "tests/browser/cef-runtime/objects.h"

namespace cef_runtime {
namespace {

// Holds lists of null, int and string values and the named messages that carry them, and turns
// messages into bytes and back. A message owns one list, which clients fill through
// get_argument_list. Message_Encode writes name, count and typed values in the machine's own byte
// order, and Message_Decode reads them in the same order through Reader, whose ok flag stays false
// after the first short read. Message_Describe gives the same contents as readable text.
struct Value {
  cef_value_type_t type = VTYPE_NULL;
  // Meaningful only for VTYPE_INT, as text is only for VTYPE_STRING; the getters check type before
  // reading either.
  int number = 0;
  std::u16string text;
};

std::u16string_view View(const cef_string_t* text) {
  return text != nullptr && text->str != nullptr ? std::u16string_view(text->str, text->length) : u"";
}

struct ListObject {
  Part<cef_list_value_t> part;
  std::atomic<int> references{1};
  std::vector<Value> values;

  ListObject() {
    FillBase(&part, this);
    cef_list_value_t& c = part.c;
    c.set_size = [](cef_list_value_t* self, size_t size) {
      // Shrinking drops the tail; growing adds VTYPE_NULL entries.
      Of(self)->values.resize(size);
      return 1;
    };
    c.get_size = [](cef_list_value_t* self) { return Of(self)->values.size(); };
    c.get_type = [](cef_list_value_t* self, size_t index) {
      const auto& values = Of(self)->values;
      return index < values.size() ? values[index].type : VTYPE_INVALID;
    };
    c.get_int = [](cef_list_value_t* self, size_t index) {
      const auto& values = Of(self)->values;
      // A wrong type or index reads as 0, which only get_type can tell from a stored 0.
      return index < values.size() && values[index].type == VTYPE_INT ? values[index].number : 0;
    };
    c.get_string = [](cef_list_value_t* self, size_t index) -> cef_string_userfree_t {
      const auto& values = Of(self)->values;
      if (index >= values.size() || values[index].type != VTYPE_STRING) return nullptr;
      return UserFree16(values[index].text);
    };
    // CEF's setters grow the list to the index.
    c.set_int = [](cef_list_value_t* self, size_t index, int value) {
      // The whole entry is replaced, so no text of an earlier string remains.
      Slot(self, index) = Value{VTYPE_INT, value, {}};
      return 1;
    };
    c.set_string = [](cef_list_value_t* self, size_t index, const cef_string_t* value) {
      Slot(self, index) = Value{VTYPE_STRING, 0, std::u16string(View(value))};
      return 1;
    };
  }
  static ListObject* Of(cef_list_value_t* c) { return OwnerOf<cef_list_value_t, ListObject>(c); }
  static Value& Slot(cef_list_value_t* c, size_t index) {
    auto& values = Of(c)->values;
    // Setting index 3 of an empty list makes four entries, the first three VTYPE_NULL. The
    // returned reference holds only until the next resize.
    if (index >= values.size()) values.resize(index + 1);
    return values[index];
  }
};

struct MessageObject {
  Part<cef_process_message_t> part;
  std::atomic<int> references{1};
  std::u16string name;
  // The list's first reference belongs to the message and is dropped in the destructor.
  ListObject* list = new ListObject;

  explicit MessageObject(std::u16string text) : name(std::move(text)) {
    FillBase(&part, this);
    cef_process_message_t& c = part.c;
    c.copy = [](cef_process_message_t* self) {
      auto* copy = new MessageObject(Of(self)->name);
      // Values are copied into the new message's own list, so later changes to one do not reach
      // the other.
      copy->list->values = Of(self)->list->values;
      return &copy->part.c;
    };
    c.get_name = [](cef_process_message_t* self) { return UserFree16(Of(self)->name); };
    // This is the message's own list, not a copy: what a client sets through it is what
    // Message_Encode writes.
    c.get_argument_list = [](cef_process_message_t* self) { return Share(&Of(self)->list->part.c); };
  }
  ~MessageObject() { Drop(&list->part.c); }
  static MessageObject* Of(cef_process_message_t* c) { return OwnerOf<cef_process_message_t, MessageObject>(c); }
};

void PutNumber(std::string* bytes, uint32_t value) { bytes->append(reinterpret_cast<const char*>(&value), 4); }
void PutText(std::string* bytes, std::u16string_view text) {
  // The length counts UTF-16 units, not bytes: "hi" takes 4 bytes of length and 4 of text.
  PutNumber(bytes, static_cast<uint32_t>(text.size()));
  bytes->append(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

struct Reader {
  std::string_view rest;
  bool ok = true;
  uint32_t Number() {
    uint32_t value = 0;
    if (rest.size() < 4) return ok = false, 0;
    std::memcpy(&value, rest.data(), 4);
    rest.remove_prefix(4);
    return value;
  }
  std::u16string Text() {
    const uint32_t length = Number();
    // Halving the remaining size avoids overflow in length * 2, and checking before the allocation
    // keeps a bad length from claiming memory. With 9 bytes left, 9 / 2 = 4, so a length of 5
    // fails.
    if (!ok || rest.size() / 2 < length) return ok = false, std::u16string();
    std::u16string text(length, u'\0');
    // The bytes may start at an odd address, so they are copied rather than read as char16_t in
    // place.
    std::memcpy(text.data(), rest.data(), length * 2);
    rest.remove_prefix(length * 2);
    return text;
  }
};

std::string Escaped(std::u16string_view text) {
  std::string out = "\"";
  for (const char16_t unit : text) {
    if (unit == u'"' || unit == u'\\') {
      out += '\\';
      out += static_cast<char>(unit);
    } else if (unit >= 0x20 && unit < 0x7f) {
      out += static_cast<char>(unit);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(unit));
      out += escape;
    }
  }
  return out + "\"";
}

}  // namespace

cef_string_userfree_t UserFree16(std::u16string_view text) {
  // cef_string_userfree_utf16_free releases the structure with std::free and the units through
  // dtor, so the two allocators must stay as they are. The extra zeroed unit is the terminating
  // NUL.
  auto* result = static_cast<cef_string_t*>(std::calloc(1, sizeof(cef_string_t)));
  auto* units = g_new0(cef_char16_t, text.size() + 1);
  std::memcpy(units, text.data(), text.size() * 2);
  result->str = units;
  result->length = text.size();
  result->dtor = [](cef_char16_t* str) { g_free(str); };
  return result;
}

std::string Message_Encode(cef_process_message_t* message) {
  const MessageObject* object = MessageObject::Of(message);
  std::string bytes;
  PutText(&bytes, object->name);
  PutNumber(&bytes, static_cast<uint32_t>(object->list->values.size()));
  for (const Value& value : object->list->values) {
    // One byte of type, then a payload for ints and strings only. Name "hi" with the list [7]
    // makes 8 + 4 + 1 + 4 = 17 bytes.
    bytes += static_cast<char>(value.type);
    if (value.type == VTYPE_INT) PutNumber(&bytes, static_cast<uint32_t>(value.number));
    if (value.type == VTYPE_STRING) PutText(&bytes, value.text);
  }
  return bytes;
}

cef_process_message_t* Message_Decode(std::string_view bytes) {
  Reader reader{bytes};
  auto* message = new MessageObject(reader.Text());
  const uint32_t count = reader.Number();
  // The count is not used to reserve memory; a count larger than the data ends the loop when the
  // bytes run out.
  for (uint32_t i = 0; reader.ok && i < count; ++i) {
    if (reader.rest.empty()) {
      reader.ok = false;
      break;
    }
    Value value;
    value.type = static_cast<cef_value_type_t>(reader.rest[0]);
    reader.rest.remove_prefix(1);
    if (value.type == VTYPE_INT) value.number = static_cast<int>(reader.Number());
    if (value.type == VTYPE_STRING) value.text = reader.Text();
    message->list->values.push_back(std::move(value));
  }
  if (reader.ok) return &message->part.c;
  // Dropping the half-filled message also gives up its list; the caller sees only null.
  Drop(&message->part.c);
  return nullptr;
}

std::string Message_Describe(cef_process_message_t* message) {
  const MessageObject* object = MessageObject::Of(message);
  const cef_string_t name{const_cast<char16_t*>(object->name.data()), object->name.size(), nullptr};
  std::string text = ToUtf8(&name) + " [";
  for (size_t i = 0; i < object->list->values.size(); ++i) {
    const Value& value = object->list->values[i];
    if (i > 0) text += ",";
    // The result looks like: ping [7,"hi",null]. Types other than int and string print as null.
    if (value.type == VTYPE_INT) text += std::to_string(value.number);
    else if (value.type == VTYPE_STRING) text += Escaped(value.text);
    else text += "null";
  }
  return text + "]";
}

}  // namespace cef_runtime

using namespace cef_runtime;

extern "C" {

cef_process_message_t* cef_process_message_create(const cef_string_t* name) {
  // A null name makes a message with an empty name. The caller gets the one reference.
  return &(new MessageObject(std::u16string(View(name))))->part.c;
}

}  // extern "C"
