/*
 * Checks the argument readers and the method lookup with which native class bindings answer JSON
 * requests. A request is parsed into a dictionary, a reader takes one argument out of it, and its
 * result, its output and the logged errors are compared with a table. A small example class with
 * its own binding then runs the whole path, from request text through the hash switch to the
 * answer. Captured output is shared by everything in a test: a message belongs to the next
 * Errors() call, so each check must collect its own before the next one starts.
 */
#include "core/interop/apigen.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/runtime/core-class.h"
#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/crypto/hash.h"
#include "core/formats/json.h"
#include "core/runtime/debug.h"
#include "core/runtime/log.h"
#include "tests/support/core_environment.h"
#include "tests/support/death_cases.h"
#include "tests/support/peer_command.h"

namespace {

// Both names are passed to the readers and come back in their error text, which Message() rebuilds
// for comparison: "Parameter missing (Widget.call::absent)".
constexpr const char* kClass = "Widget";
constexpr const char* kMethod = "call";

// Log lines go to the captured console for one scope. Errors() answers the
// ERROR messages since the last call, in order, and passes the other
// captured lines (test failures among them) on to standard error. The JSON
// reader's own complaints about text that is no JSON are left out.
class ApiGenTest : public ::testing::Test {
 protected:
  // core_ is built before this body runs, so whatever its start-up prints precedes the capture and
  // cannot turn up in the first Errors() call.
  ApiGenTest() : core_(kDebugFlagConsole) { testing::internal::CaptureStdout(); }
  ~ApiGenTest() override {
    // Ends the capture, so that standard output is restored. Errors still waiting here are dropped
    // unchecked; a test that cares about them has to call Errors() itself.
    Drain();
    // Members are destroyed after this body, so the dictionary is released while core_ is still
    // alive.
    if (arguments_ != nullptr) Dictionary_Release(&arguments_);
  }

  std::vector<std::string> Errors() {
    std::vector<std::string> messages = Drain();
    // Reading a capture also ends it, so a new one starts at once. Googletest allows one capture
    // of standard output at a time, which is why each start must be paired with a read.
    testing::internal::CaptureStdout();
    return messages;
  }

  // Arguments read from a JSON request, as the bridge builds them.
  void* Arguments(std::string_view json) {
    // One dictionary is held at a time. The next call releases the previous one, so containers
    // read from it must not be used afterwards.
    if (arguments_ != nullptr) Dictionary_Release(&arguments_);
    arguments_ = Dictionary_Create();
    // An EXPECT, since ASSERT cannot be used in a function that returns a value; the test goes on
    // after text that fails to load.
    EXPECT_TRUE(core::JSON(arguments_).Load(json)) << json;
    return arguments_;
  }

 private:
  std::vector<std::string> Drain() {
    fflush(stdout);
    std::istringstream output(testing::internal::GetCapturedStdout());
    std::vector<std::string> messages;
    for (std::string line; std::getline(output, line);) {
      // The marker is 9 characters long, so the message starts at at + 9. A message that ran over
      // several lines would be kept up to its first line break, and the rest would go to standard
      // error.
      const size_t at = line.find(" ERROR - ");
      if (at != std::string::npos) {
        if (line.compare(at + 9, 5, "JSON.") != 0) messages.push_back(line.substr(at + 9));
      } else {
        std::cerr << line << '\n';
      }
    }
    return messages;
  }

  test::ScopedCore core_;
  void* arguments_ = nullptr;
};

// Message("Parameter missing", "resize", "width") gives "Parameter missing
// (Widget.resize::width)". Whole messages are compared, so spacing and punctuation count.
std::string Message(const char* what, const char* method, const char* argument) {
  return std::string(what) + " (" + kClass + "." + method + "::" + argument + ")";
}

// A tracked handle of a class of its own.
template <uint32_t Tag>
struct Tracked {
  // The object is tracked by the address of its header, so it has to stay in place until the
  // destructor takes it off again.
  Tracked() : header(Tag, nullptr) { Class_TrackInstance(&header); }
  ~Tracked() { Class_UntrackInstance(&header); }
  // The sole member, so a pointer to the header is also a pointer to the object; AsWidget()
  // depends on that.
  ClassStruct header;
};

// The tags must differ: the handle tests rely on a reader that asks for kWidgetTag refusing an
// object tracked under kGadgetTag.
constexpr uint32_t kWidgetTag = 0x5a1d9e01;
constexpr uint32_t kGadgetTag = 0x5a1d9e02;
using TrackedWidget = Tracked<kWidgetTag>;
using TrackedGadget = Tracked<kGadgetTag>;

// The container as compact JSON ("null" for none); the writer leaves out a
// List's brackets.
std::string ContainerText(void* container) {
  if (container == nullptr) return "null";
  std::ostringstream text;
  text << core::JSON(container, true);
  // An item's type is asked of its parent, so a container without one is printed as the writer
  // gave it. For a list holding 1 and 2 the writer gives "1,2", and the brackets added here make
  // it "[1,2]".
  void* parent = nullptr;
  void* item = nullptr;
  if (Dictionary_GetParent(container, &parent, &item) && Dictionary_ItemGetType(parent, item) == kDictionaryTypeList) {
    return "[" + text.str() + "]";
  }
  return text.str();
}

// What each output holds before a reader runs: a value no reader leaves.
char g_preset[] = "preset";

// A handle output, shown as "object" or "null".
struct Handle {
  // The wrapper gives handles a type of their own. As a plain void* the pointer would select the
  // Text() overload that prints a dictionary, which a tracked object is not.
  void* pointer;
};

template <typename T>
T Preset() {
  // T(-1) is true for bool and -1 for the numbers, so a fallback of "false" or "0" seen afterwards
  // must have been written by the reader.
  if constexpr (std::is_pointer_v<T>) {
    return g_preset;
  } else if constexpr (std::is_same_v<T, Handle>) {
    return {g_preset};
  } else {
    return T(-1);
  }
}

// Outputs as text.
std::string Text(bool value) { return value ? "true" : "false"; }
std::string Text(int64_t value) { return std::to_string(value); }
// Without this exact match, an int argument would be ambiguous between the bool, int64_t and
// double overloads.
std::string Text(int value) { return std::to_string(value); }
std::string Text(double value) {
  char text[32];
  // %g drops trailing zeros, so 7.5 prints as "7.5" and 0.0 as "0", the forms the tables use.
  snprintf(text, sizeof text, "%g", value);
  return text;
}
std::string Text(const char* value) { return value != nullptr ? value : "null"; }
// The preset is a char array and no container, so it must be recognised before the pointer reaches
// the dictionary calls.
std::string Text(void* value) { return value == g_preset ? "preset" : ContainerText(value); }
std::string Text(Handle value) { return value.pointer == nullptr ? "null" : "object"; }

bool GetWidget(void* arguments, const char* class_name, const char* method, const char* argument, bool optional,
               Handle* value) {
  // Fixes the class tag, which leaves the six parameters that ReadAsText expects of a reader.
  return ApiGen_GetHandle(arguments, class_name, method, argument, optional, kWidgetTag, &value->pointer);
}

// Runs a reader on preset output and answers the output as text.
template <typename T, bool (*Read)(void*, const char*, const char*, const char*, bool, T*)>
bool ReadAsText(void* arguments, const char* key, bool optional, std::string* out) {
  // Made anew for each call, so a value from an earlier read cannot pass for this one's.
  T value = Preset<T>();
  const bool found = Read(arguments, kClass, kMethod, key, optional, &value);
  *out = Text(value);
  return found;
}

// ReadAsText takes the reader as a template argument, so each instance is a plain function of this
// one signature, whatever its output type. That lets one loop run them all.
struct Reader {
  const char* name;
  bool (*read)(void* arguments, const char* key, bool optional, std::string* out);
};

// The order is part of the contract: entry r is checked against row r of the table in
// ReadersAcceptTheirItemTypeOnly.
const Reader kReaders[] = {
    {"Boolean", ReadAsText<bool, ApiGen_GetBoolean>},
    {"Int32", ReadAsText<int, ApiGen_GetInt32>},
    {"Int64", ReadAsText<int64_t, ApiGen_GetInt64>},
    {"Float", ReadAsText<double, ApiGen_GetFloat>},
    {"String", ReadAsText<const char*, ApiGen_GetStringPtr>},
    {"Dictionary", ReadAsText<void*, ApiGen_GetDictionary>},
    {"Handle", ReadAsText<Handle, GetWidget>},
};

// Tries seven readers on six items, each as required and as optional. A mismatch answers false and
// writes the fallback either way; the optional flag decides just whether it is logged.
TEST_F(ApiGenTest, ReadersAcceptTheirItemTypeOnly) {
  void* arguments = Arguments(R"({"boolean": true, "float": 7.5, "string": "hello", "dictionary": {"k": 1},
                                  "list": [1]})");
  // Added by hand because a number in JSON text does not become an integer item: the readers that
  // accept "float" below refuse this one.
  Dictionary_AddInt(arguments, "int64", 9);
  const char* const keys[] = {"boolean", "float", "int64", "string", "dictionary", "list"};
  // Per reader, the value read from each item in the order of `keys`; null
  // where the item's type is rejected.
  struct Row {
    const char* reader;
    const char* value_of[6];
    const char* fallback;
  };
  // The integer readers cut the fraction, so 7.5 reads as 7. The Handle row accepts nothing, not
  // even "hello": that is a string, but not the id of a tracked object.
  const Row rows[] = {
      {"Boolean", {"true", nullptr, nullptr, nullptr, nullptr, nullptr}, "false"},
      {"Int32", {nullptr, "7", nullptr, nullptr, nullptr, nullptr}, "0"},
      {"Int64", {nullptr, "7", nullptr, nullptr, nullptr, nullptr}, "0"},
      {"Float", {nullptr, "7.5", nullptr, nullptr, nullptr, nullptr}, "0"},
      {"String", {nullptr, nullptr, nullptr, "hello", nullptr, nullptr}, "null"},
      {"Dictionary", {nullptr, nullptr, nullptr, nullptr, R"({"k":1})", nullptr}, "null"},
      {"Handle", {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}, "null"},
  };
  for (size_t r = 0; r < std::size(rows); ++r) {
    const Reader& reader = kReaders[r];
    // Stops at once if the two tables fall out of step, since every later check would compare a
    // reader with another one's row.
    ASSERT_STREQ(reader.name, rows[r].reader);
    for (size_t k = 0; k < std::size(keys); ++k) {
      SCOPED_TRACE(std::string(reader.name) + " reading " + keys[k]);
      const char* expected = rows[r].value_of[k];
      for (const bool optional : {false, true}) {
        std::string value;
        EXPECT_EQ(reader.read(arguments, keys[k], optional, &value), expected != nullptr);
        EXPECT_EQ(value, expected != nullptr ? expected : rows[r].fallback);
        std::vector<std::string> logged;
        if (expected == nullptr && !optional) logged.push_back(Message("Incorrect parameter type", kMethod, keys[k]));
        EXPECT_EQ(Errors(), logged);
      }
    }
    SCOPED_TRACE(std::string(reader.name) + " reading a missing argument");
    std::string value;
    EXPECT_FALSE(reader.read(arguments, "absent", true, &value));
    EXPECT_EQ(value, rows[r].fallback);
    // Collected between the two reads, so that the message of the required read below is known to
    // be its own.
    EXPECT_EQ(Errors(), std::vector<std::string>{});
    EXPECT_FALSE(reader.read(arguments, "absent", false, &value));
    EXPECT_EQ(Errors(), std::vector<std::string>{Message("Parameter missing", kMethod, "absent")});
  }
}

TEST_F(ApiGenTest, Int32TakesAJsonNumberButNotItsString) {
  int value = 0;
  EXPECT_TRUE(ApiGen_GetInt32(Arguments(R"({"n": 3})"), kClass, kMethod, "n", false, &value));
  EXPECT_EQ(value, 3);
  // value still holds 3 here, so the 0 expected below shows that a refused argument resets the
  // output.
  EXPECT_FALSE(ApiGen_GetInt32(Arguments(R"({"n": "3"})"), kClass, kMethod, "n", false, &value));
  EXPECT_EQ(value, 0);
  EXPECT_EQ(Errors(), std::vector<std::string>{Message("Incorrect parameter type", kMethod, "n")});
}

// A dictionary argument may also arrive as a string of JSON. The reader parses it into the
// arguments themselves, under the name with "_" in front, so what it returns belongs to the
// arguments and lasts as long as they do.
TEST_F(ApiGenTest, DictionarySentAsJsonText) {
  struct Case {
    const char* request;
    const char* yields;  // the output as compact JSON; null: rejected
    bool parsed;         // the text is kept parsed under "_options"
  };
  // The third and fourth rows carry the same content. Sent as text, its "inner" object comes out,
  // {"x":1}; sent as a real object, it comes out whole and nothing is kept. Text that does not
  // parse, the empty string included, is refused and leaves no "_options" behind.
  const Case cases[] = {
      {R"({"options": "{\"a\": 1, \"b\": \"x\"}"})", R"({"a":1,"b":"x"})", true},
      {R"({"options": "[1, 2]"})", "[1,2]", true},
      {R"({"options": "{\"inner\": {\"x\": 1}, \"y\": 2}"})", R"({"x":1})", true},
      {R"({"options": {"inner": {"x": 1}, "y": 2}})", R"({"inner":{"x":1},"y":2})", false},
      {R"({"options": "hello world"})", nullptr, false},
      {R"({"options": ""})", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    void* arguments = Arguments(c.request);
    void* value = nullptr;
    EXPECT_EQ(ApiGen_GetDictionary(arguments, kClass, kMethod, "options", false, &value), c.yields != nullptr);
    EXPECT_EQ(ContainerText(value), c.yields != nullptr ? c.yields : "null");
    void* kept = nullptr;
    EXPECT_EQ(Dictionary_GetDictionaryByKey(arguments, "_options", &kept), c.parsed);
    void* parent = nullptr;
    if (c.parsed) {
      // The output is either the kept container or a direct child of it, as with "inner" above.
      // Both tie it to the memory of the arguments.
      EXPECT_TRUE(value == kept || (Dictionary_GetParent(value, &parent, nullptr) && parent == kept));
    }
    std::vector<std::string> logged;
    if (c.yields == nullptr) logged.push_back(Message("Incorrect parameter type", kMethod, "options"));
    EXPECT_EQ(Errors(), logged);
  }
}

TEST_F(ApiGenTest, DictionaryTextKeyIsCutTo126Characters) {
  // "_" and 200 letters would make a key of 201 characters. The kept key has 126: the "_" and the
  // first 125 letters.
  const std::string name(200, 'n');
  void* arguments = Arguments("{\"" + name + "\": \"{\\\"a\\\": 1}\"}");
  void* value = nullptr;
  ASSERT_TRUE(ApiGen_GetDictionary(arguments, kClass, kMethod, name.c_str(), false, &value));
  void* kept = nullptr;
  EXPECT_TRUE(Dictionary_GetDictionaryByKey(arguments, ("_" + name.substr(0, 125)).c_str(), &kept));
  EXPECT_EQ(kept, value);
}

TEST_F(ApiGenTest, OptionalDictionaryTextThatIsNoJsonLeavesNoTrace) {
  void* arguments = Arguments(R"({"options": "hello world"})");
  // Starts as a valid pointer, so the null checked below must come from the reader.
  void* value = arguments;
  EXPECT_FALSE(ApiGen_GetDictionary(arguments, kClass, kMethod, "options", true, &value));
  EXPECT_EQ(value, nullptr);
  // Still just "options": the failed parse has not left an empty "_options" entry.
  EXPECT_EQ(Dictionary_ItemGetCount(arguments), 1);
  EXPECT_EQ(Errors(), std::vector<std::string>{});
}

TEST_F(ApiGenTest, HandleNamesATrackedObjectOfTheExpectedClass) {
  TrackedWidget widget;
  TrackedGadget gadget;
  struct Case {
    const char* id;
    void* yields;
  };
  // The id must belong to a tracked object and the tag must match as well: the gadget's id is a
  // real one, yet it is refused like an unknown or empty id.
  const Case cases[] = {
      {widget.header.id, &widget.header},
      {gadget.header.id, nullptr},
      {"0123456789abcdef0123456789abcdef", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    void* arguments = Arguments("{}");
    Dictionary_AddString(arguments, "target", c.id);
    void* value = nullptr;
    EXPECT_EQ(ApiGen_GetHandle(arguments, kClass, kMethod, "target", false, kWidgetTag, &value), c.yields != nullptr);
    EXPECT_EQ(value, c.yields);
    std::vector<std::string> logged;
    if (c.yields == nullptr) logged.push_back(Message("Incorrect parameter type", kMethod, "target"));
    EXPECT_EQ(Errors(), logged);
    // The same read as optional gives the same answer, but a refused id is no longer logged.
    EXPECT_EQ(ApiGen_GetHandle(arguments, kClass, kMethod, "target", true, kWidgetTag, &value), c.yields != nullptr);
    EXPECT_EQ(Errors(), std::vector<std::string>{});
  }
}

TEST_F(ApiGenTest, GetMethodNeedsTheNameAndItsHash) {
  struct Case {
    const char* request;
    uint32_t hash;
    const char* method;  // null: none output
    const char* logged;  // null: nothing
  };
  // The hash is taken as sent and not checked against the name: the second row gets 42 for "fire".
  // A hash that is absent or sent as a string gives 0, though the name is still output. Without a
  // name that is a string, the hash is ignored and the result is 0 with a null name.
  const Case cases[] = {
      {R"({"method": "fire", "#methodHash": 1490946511})", ApiGen_MethodHash("fire"), "fire", nullptr},
      {R"({"method": "fire", "methodHash": 42})", 42, "fire", nullptr},
      {R"({"method": "fire"})", 0, "fire", "Method lookup hash not found (Widget.fire)"},
      {R"({"method": "fire", "methodHash": "42"})", 0, "fire", "Method lookup hash not found (Widget.fire)"},
      {R"({"method": 3, "methodHash": 42})", 0, nullptr, "Method type is not a string (Widget)"},
      {R"({"methodHash": 42})", 0, nullptr, "Class invoker unable to find method (Widget)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const char* method = "preset";
    EXPECT_EQ(ApiGen_GetMethod(Arguments(c.request), kClass, &method), c.hash);
    if (c.method == nullptr) {
      EXPECT_EQ(method, nullptr);
    } else {
      EXPECT_STREQ(method, c.method);
    }
    EXPECT_EQ(Errors(), c.logged != nullptr ? std::vector<std::string>{c.logged} : std::vector<std::string>{});
  }
}

// An example native class with its binding, written the way every binding
// is: switch on the method hash, read the arguments in order, answer under
// "returnValue".
struct Widget : TrackedWidget {
  // The starting values are what the getter rows of MethodsAnswerUnderReturnValue expect, so
  // change both together.
  bool visible = true;
  int64_t count = 12;
  double ratio = 0.25;
  std::string name = "main";
  // Not owned: Widget_Attach stores the pointer and nothing here frees it.
  Widget* attached = nullptr;
  int width = 0;
  int height = 0;
  bool animated = false;
};

// The handle points at the header that begins a TrackedWidget, so it is read as that base first
// and then cast down. This holds only for a real Widget; a bare TrackedWidget carries the same
// tag.
Widget* AsWidget(void* handle) { return static_cast<Widget*>(reinterpret_cast<TrackedWidget*>(handle)); }

bool Widget_Describe(Widget* widget, void* out) {
  Dictionary_AddString(out, "name", widget->name.c_str());
  Dictionary_AddInt(out, "width", widget->width);
  return true;
}

bool Widget_Attach(Widget* widget, Widget* other) {
  widget->attached = other;
  return other != widget;
}

bool Widget_Resize(Widget* widget, int width, int height, bool animate) {
  // Checked before anything is stored, so a refused size leaves all three fields as they were,
  // animated included.
  if (width <= 0 || height <= 0) return false;
  widget->width = width;
  widget->height = height;
  widget->animated = animate;
  return true;
}

// The return value tells whether the call was carried out, not what the method answered. A resize
// to width 0 returns true with a "returnValue" of false; a resize without a width returns false
// and leaves result empty. object must point to a Widget, since the cast cannot check it.
bool Widget_Invoke(void* object, void* arguments, void* result) {
  Widget* widget = static_cast<Widget*>(object);
  const char* method = nullptr;
  // Case labels must be constants, so the hashes are worked out at compile time, and two methods
  // with equal hashes would not compile. A failed lookup gives 0 and ends in the default branch.
  switch (ApiGen_GetMethod(arguments, "Widget", &method)) {
    case ApiGen_MethodHash("isVisible"):
      Dictionary_AddBoolean(result, "returnValue", widget->visible);
      return true;
    case ApiGen_MethodHash("getCount"):
      Dictionary_AddInt(result, "returnValue", widget->count);
      return true;
    case ApiGen_MethodHash("getRatio"):
      Dictionary_AddFloat(result, "returnValue", widget->ratio);
      return true;
    case ApiGen_MethodHash("getName"):
      Dictionary_AddString(result, "returnValue", widget->name.c_str());
      return true;
    case ApiGen_MethodHash("describe"):
      // The nested dictionary is added first and then filled in place.
      Widget_Describe(widget, Dictionary_AddDictionary(result, "returnValue"));
      return true;
    case ApiGen_MethodHash("attach"): {
      void* other = nullptr;
      // Arguments are read before anything is added to result, which keeps it empty when the call
      // is refused. The reader has logged the reason by then.
      if (!ApiGen_GetHandle(arguments, "Widget", method, "other", false, kWidgetTag, &other)) return false;
      Dictionary_AddBoolean(result, "returnValue", Widget_Attach(widget, AsWidget(other)));
      return true;
    }
    case ApiGen_MethodHash("resize"): {
      int width = 0;
      int height = 0;
      bool animate = false;
      if (!ApiGen_GetInt32(arguments, "Widget", method, "width", false, &width)) return false;
      if (!ApiGen_GetInt32(arguments, "Widget", method, "height", false, &height)) return false;
      // The result is ignored on purpose of the optional flag: whether animate is absent or of
      // another type, it ends up false and nothing is logged.
      ApiGen_GetBoolean(arguments, "Widget", method, "animate", true, &animate);
      Dictionary_AddBoolean(result, "returnValue", Widget_Resize(widget, width, height, animate));
      return true;
    }
    default:
      return false;
  }
}

// Calls the binding as the bridge does: the request parsed, "#methodHash"
// added, the result emptied before.
class ApiGenBindingTest : public ApiGenTest {
 protected:
  // The base class, and the core with it, is built before result_ and torn down after its release.
  ApiGenBindingTest() : result_(Dictionary_Create()) {}
  ~ApiGenBindingTest() override { Dictionary_Release(&result_); }

  bool Invoke(const std::string& request) {
    void* arguments = Arguments(request);
    const char* method = nullptr;
    // A request without a string "method" gets no hash, which lets the binding's own error for it
    // come through.
    if (Dictionary_GetStringPtrByKey(arguments, "method", &method)) {
      Dictionary_SetIntByKey(arguments, "#methodHash",
                             CRC_Update(0, reinterpret_cast<const uint8_t*>(method), strlen(method)));
    }
    Dictionary_Reset(result_);
    return Widget_Invoke(&widget_, arguments, result_);
  }
  std::string Result() { return ContainerText(result_); }

  // The objects keep their state from one Invoke() to the next within a test.
  Widget widget_;
  Widget other_;
  TrackedGadget gadget_;

 private:
  void* result_;
};

TEST_F(ApiGenBindingTest, MethodsAnswerUnderReturnValue) {
  const std::string other = other_.header.id;
  const std::string gadget = gadget_.header.id;
  struct Case {
    std::string request;
    bool handled;
    const char* result;
    std::vector<std::string> logged;
  };
  // The rows run in order on one widget. describe reports width 0 because it comes before the
  // first resize, and the 3 by 4 checked after the loop survives because each later resize is
  // refused. "Resize" has another hash than "resize", so it is unknown, and unknown methods are
  // not logged.
  const Case cases[] = {
      {R"({"method": "isVisible"})", true, R"({"returnValue":true})", {}},
      {R"({"method": "getCount"})", true, R"({"returnValue":12})", {}},
      {R"({"method": "getRatio"})", true, R"({"returnValue":0.25})", {}},
      {R"({"method": "getName"})", true, R"({"returnValue":"main"})", {}},
      {R"({"method": "describe"})", true, R"({"returnValue":{"name":"main","width":0}})", {}},
      {R"({"method": "resize", "width": 3, "height": 4})", true, R"({"returnValue":true})", {}},
      {R"({"method": "resize", "width": 0, "height": 4, "animate": true})", true, R"({"returnValue":false})", {}},
      {R"({"method": "attach", "other": ")" + other + R"("})", true, R"({"returnValue":true})", {}},
      // Rejected calls write nothing; the first failing argument ends the call.
      {R"({"method": "resize"})", false, "{}", {Message("Parameter missing", "resize", "width")}},
      {R"({"method": "resize", "width": "3"})", false, "{}", {Message("Incorrect parameter type", "resize", "width")}},
      {R"({"method": "resize", "width": 3, "height": true})", false, "{}",
       {Message("Incorrect parameter type", "resize", "height")}},
      {R"({"method": "attach", "other": ")" + gadget + R"("})", false, "{}",
       {Message("Incorrect parameter type", "attach", "other")}},
      {R"({"method": "Resize", "width": 3, "height": 4})", false, "{}", {}},
      {R"({"method": "explode"})", false, "{}", {}},
      {R"({"action": "resize"})", false, "{}", {"Class invoker unable to find method (Widget)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(Invoke(c.request), c.handled);
    EXPECT_EQ(Result(), c.result);
    EXPECT_EQ(Errors(), c.logged);
  }
  EXPECT_EQ(widget_.width, 3);
  EXPECT_EQ(widget_.height, 4);
  EXPECT_FALSE(widget_.animated);
  EXPECT_EQ(widget_.attached, &other_);
}

TEST_F(ApiGenBindingTest, OptionalArgumentIsPassedWhenPresent) {
  EXPECT_TRUE(Invoke(R"({"method": "resize", "width": 5, "height": 6, "animate": true})"));
  EXPECT_TRUE(widget_.animated);
  // 1 is a number and not a boolean, so the optional read falls back to false and animated goes
  // from true back to false.
  EXPECT_TRUE(Invoke(R"({"method": "resize", "width": 5, "height": 6, "animate": 1})"));
  EXPECT_FALSE(widget_.animated);
  EXPECT_EQ(Errors(), std::vector<std::string>{});
}

TEST_F(ApiGenBindingTest, CallWithoutMethodHashFails) {
  // Passed to the binding directly, since Invoke() would add the hash whose absence is tested
  // here.
  void* arguments = Arguments(R"({"method": "isVisible"})");
  void* result = Dictionary_Create();
  EXPECT_FALSE(Widget_Invoke(&widget_, arguments, result));
  EXPECT_TRUE(Dictionary_IsEmpty(result));
  Dictionary_Release(&result);
  EXPECT_EQ(Errors(), std::vector<std::string>{"Method lookup hash not found (Widget.isVisible)"});
}

using ApiGenMethodHash = test::PythonPeerTest;

TEST_F(ApiGenMethodHash, EqualsZlibCrc32OfTheName) {
  if (!test::HaveProgram("python3")) GTEST_SKIP() << "python3 is not installed";
  // Upper and lower case must give different hashes, and the empty name must work too. "émettre"
  // has bytes above 127, which come out right only if they are taken as unsigned.
  const char* const names[] = {"fire", "Fire", "getValue", "addObserver", "", "a", "instanceId", "émettre"};
  std::vector<std::vector<uint8_t>> inputs;
  for (const char* name : names) inputs.emplace_back(name, name + strlen(name));
  const std::vector<std::string> expected = Python("__import__(\"zlib\").crc32(d)", inputs);
  // Needed before the loop, which indexes expected by the position of the name.
  ASSERT_EQ(expected.size(), std::size(names));
  for (size_t i = 0; i < std::size(names); ++i) {
    const char* name = names[i];
    SCOPED_TRACE(name);
    EXPECT_EQ(std::to_string(ApiGen_MethodHash(name)), expected[i]);
    EXPECT_EQ(std::to_string(CRC_Update(0, reinterpret_cast<const uint8_t*>(name), strlen(name))), expected[i]);
  }
}

TEST(ApiGenDeathTest, NullPointersStop) {
  // The dictionaries are not released because each call is expected to end its process. "x" is
  // absent and optional in the reader cases: the optional flag excuses a missing argument, but not
  // a null output pointer.
  test::ExpectDeaths({
      {[] {
         const char* method = nullptr;
         ApiGen_GetMethod(Dictionary_Create(), nullptr, &method);
       },
       "Pointer is NULL"},
      {[] { ApiGen_GetMethod(Dictionary_Create(), kClass, nullptr); }, "Pointer is NULL"},
      {[] { ApiGen_GetBoolean(Dictionary_Create(), kClass, kMethod, "x", true, nullptr); }, "Pointer is NULL"},
      {[] { ApiGen_GetDictionary(Dictionary_Create(), kClass, kMethod, "x", true, nullptr); }, "Pointer is NULL"},
      {[] { ApiGen_GetHandle(Dictionary_Create(), kClass, kMethod, "x", true, kWidgetTag, nullptr); },
       "Pointer is NULL"},
  });
}

}  // namespace
