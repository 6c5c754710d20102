// CEF's V8 structures over JavaScriptCore, in a renderer helper: contexts
// (one global context each), values (each a protected JSC value) and
// exceptions. Renderer main thread only, as V8 is; values are made only
// inside an entered context, as CEF requires.
#include <JavaScriptCore/JavaScript.h>
#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/browser/cef-runtime/bridge.h"
#include "tests/browser/cef-runtime/objects.h"

namespace cef_runtime {
namespace {

// Plays V8 contexts and values on JavaScriptCore behind CEF's C function tables. V8_CreateContext
// comes first: its first call fixes the renderer thread, and each call makes a global context and
// runs the page script in it. Entering a context pushes it on a shared stack, whose top decides
// where cef_v8value_create_string makes its value. Results of eval, property reads and function
// calls are wrapped in new ValueObjects that keep their JSC context alive on their own.
pthread_t g_renderer_thread{};
// pthread_t has no portable "no thread" value, so a separate flag tells whether the thread is set.
// Until it is, RequireRenderer stops the process.
bool g_renderer_thread_known = false;

[[noreturn]] void Stop(const std::string& why) {
  std::fprintf(stderr, "CEF runtime: %s\n", why.c_str());
  Record("stop " + why);
  std::abort();
}

void RequireRenderer(const char* function) {
  if (!g_renderer_thread_known || !pthread_equal(g_renderer_thread, pthread_self()))
    Stop(std::string(function) + " called off the renderer thread");
}

// Units and length are passed on as they are, so NULs inside the text survive. The caller releases
// the result with JSStringRelease.
JSStringRef NewString(std::u16string_view text) {
  return JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(text.data()), text.size());
}
JSStringRef NewString(const cef_string_t* text) {
  return NewString(text != nullptr && text->str != nullptr ? std::u16string_view(text->str, text->length) : u"");
}
std::u16string TextOf(JSStringRef text) {
  return std::u16string(reinterpret_cast<const char16_t*>(JSStringGetCharactersPtr(text)), JSStringGetLength(text));
}

struct ContextObject;
// The stack of entered contexts, innermost last. The entries are plain pointers that hold no
// reference, so a context must stay alive until its exit.
std::vector<ContextObject*> g_entered;

// Declared ahead because the ValueObject constructor stores its address, while its body needs the
// complete ContextObject.
cef_v8value_t* ExecuteFunction(cef_v8value_t* self, cef_v8context_t* context, cef_v8value_t* object, size_t count,
                               cef_v8value_t* const* arguments);

struct ValueObject {
  Part<cef_v8value_t> part;
  std::atomic<int> references{1};
  JSGlobalContextRef context;
  JSValueRef value;

  ValueObject(JSGlobalContextRef in, JSValueRef held) : context(JSGlobalContextRetain(in)), value(held) {
    // JSC's collector does not look for values in heap objects such as this one, so without the
    // protection the value could be collected while a client still holds it. Protection is
    // counted, so two ValueObjects on one value do not disturb each other.
    JSValueProtect(context, value);
    FillBase(&part, this);
    cef_v8value_t& c = part.c;
    c.is_int = [](cef_v8value_t* self) {
      ValueObject* v = Of(self, "is_int");
      if (!JSValueIsNumber(v->context, v->value)) return 0;
      const double number = JSValueToNumber(v->context, v->value, nullptr);
      // JavaScript has one number type, so an int is a whole number within 32 bits: 3.0 passes,
      // while 3.5, 2147483648 and NaN do not. Infinity equals its own trunc and is turned away by
      // the range check.
      return number == std::trunc(number) && number >= -2147483648.0 && number <= 2147483647.0 ? 1 : 0;
    };
    c.is_string = [](cef_v8value_t* self) {
      ValueObject* v = Of(self, "is_string");
      return JSValueIsString(v->context, v->value) ? 1 : 0;
    };
    c.is_array = [](cef_v8value_t* self) {
      ValueObject* v = Of(self, "is_array");
      return JSValueIsArray(v->context, v->value) ? 1 : 0;
    };
    c.is_function = [](cef_v8value_t* self) {
      ValueObject* v = Of(self, "is_function");
      JSObjectRef object = v->Object();
      return object != nullptr && JSObjectIsFunction(v->context, object) ? 1 : 0;
    };
    c.get_int_value = [](cef_v8value_t* self) {
      ValueObject* v = Of(self, "get_int_value");
      return static_cast<int32_t>(JSValueToNumber(v->context, v->value, nullptr));
    };
    c.get_string_value = [](cef_v8value_t* self) -> cef_string_userfree_t {
      ValueObject* v = Of(self, "get_string_value");
      // This converts as JavaScript's String() would for most values, so the number 5 reads as
      // "5". The result is null when the conversion throws.
      JSStringRef text = JSValueToStringCopy(v->context, v->value, nullptr);
      if (text == nullptr) return nullptr;
      cef_string_userfree_t result = UserFree16(TextOf(text));
      JSStringRelease(text);
      return result;
    };
    c.get_value_bykey = [](cef_v8value_t* self, const cef_string_t* key) -> cef_v8value_t* {
      ValueObject* v = Of(self, "get_value_bykey");
      JSObjectRef object = v->Object();
      if (object == nullptr) return nullptr;
      JSStringRef name = NewString(key);
      // A missing property comes back as JavaScript's undefined and is wrapped like other values;
      // the null above is for values that are not objects.
      JSValueRef found = JSObjectGetProperty(v->context, object, name, nullptr);
      JSStringRelease(name);
      return found != nullptr ? &(new ValueObject(v->context, found))->part.c : nullptr;
    };
    c.get_value_byindex = [](cef_v8value_t* self, int index) -> cef_v8value_t* {
      ValueObject* v = Of(self, "get_value_byindex");
      JSObjectRef object = v->Object();
      // Without the sign check, -1 would be cast to index 4294967295.
      if (object == nullptr || index < 0) return nullptr;
      JSValueRef found = JSObjectGetPropertyAtIndex(v->context, object, static_cast<unsigned>(index), nullptr);
      return found != nullptr ? &(new ValueObject(v->context, found))->part.c : nullptr;
    };
    c.get_array_length = [](cef_v8value_t* self) {
      ValueObject* v = Of(self, "get_array_length");
      JSObjectRef object = v->Object();
      // Objects that merely have a length property count as 0 here.
      if (object == nullptr || !JSValueIsArray(v->context, v->value)) return 0;
      JSStringRef name = JSStringCreateWithUTF8CString("length");
      JSValueRef length = JSObjectGetProperty(v->context, object, name, nullptr);
      JSStringRelease(name);
      return static_cast<int>(JSValueToNumber(v->context, length, nullptr));
    };
    c.execute_function_with_context = ExecuteFunction;
  }
  ~ValueObject() {
    // The value is unprotected before the context is released, since unprotecting needs a live
    // context.
    JSValueUnprotect(context, value);
    JSGlobalContextRelease(context);
  }
  JSObjectRef Object() const {
    // Primitives give null. JSValueToObject alone would box them, so a string would pass for an
    // object with properties.
    return JSValueIsObject(context, value) ? JSValueToObject(context, value, nullptr) : nullptr;
  }
  static ValueObject* Of(cef_v8value_t* c, const char* function) {
    RequireRenderer(function);
    return OwnerOf<cef_v8value_t, ValueObject>(c);
  }
};

struct ExceptionObject {
  Part<cef_v8exception_t> part;
  std::atomic<int> references{1};
  // The text is taken when the exception is made, so the object holds nothing of JSC and does not
  // depend on the context staying alive.
  std::u16string message;

  explicit ExceptionObject(std::u16string text) : message(std::move(text)) {
    FillBase(&part, this);
    part.c.get_message = [](cef_v8exception_t* self) {
      return UserFree16(OwnerOf<cef_v8exception_t, ExceptionObject>(self)->message);
    };
  }
};

std::u16string Describe(JSContextRef context, JSValueRef exception) {
  JSStringRef text = JSValueToStringCopy(context, exception, nullptr);
  // Converting a thrown value can itself throw, for example in its toString; a fixed text stands
  // in then.
  if (text == nullptr) return u"exception";
  std::u16string result = TextOf(text);
  JSStringRelease(text);
  return result;
}

struct ContextObject {
  Part<cef_v8context_t> part;
  std::atomic<int> references{1};
  // This reference is released by the destructor; each ValueObject retains its own, so values may
  // outlive the ContextObject.
  JSGlobalContextRef context = JSGlobalContextCreate(nullptr);

  ContextObject() {
    FillBase(&part, this);
    cef_v8context_t& c = part.c;
    c.get_global = [](cef_v8context_t* self) {
      ContextObject* object = Of(self, "get_global");
      return &(new ValueObject(object->context, JSContextGetGlobalObject(object->context)))->part.c;
    };
    c.enter = [](cef_v8context_t* self) {
      g_entered.push_back(Of(self, "enter"));
      return 1;
    };
    c.exit = [](cef_v8context_t* self) {
      ContextObject* object = Of(self, "exit");
      // Exits must mirror enters: after entering A and then B, leaving A first stops the process.
      if (g_entered.empty() || g_entered.back() != object) Stop("v8 context exit without enter");
      g_entered.pop_back();
      return 1;
    };
    c.eval = [](cef_v8context_t* self, const cef_string_t* code, const cef_string_t* url, int line,
                cef_v8value_t** result, cef_v8exception_t** exception) {
      ContextObject* object = Of(self, "eval");
      if (result == nullptr || exception == nullptr) Stop("v8 eval without outputs");
      *result = nullptr;
      *exception = nullptr;
      JSValueRef error = nullptr;
      const JSValueRef value = object->Evaluate(code, url, line, &error);
      // JSC returns null only when the script threw or did not parse; a script without a result
      // gives undefined and counts as success. So exactly one of the two outputs is set, with one
      // reference for the caller.
      if (value == nullptr) {
        *exception = &(new ExceptionObject(Describe(object->context, error)))->part.c;
        return 0;
      }
      *result = &(new ValueObject(object->context, value))->part.c;
      return 1;
    };
  }
  ~ContextObject() { JSGlobalContextRelease(context); }

  JSValueRef Evaluate(const cef_string_t* code, const cef_string_t* url, int line, JSValueRef* error) {
    JSStringRef script = NewString(code);
    JSStringRef source = url != nullptr && url->length > 0 ? NewString(url) : nullptr;
    const JSValueRef value = JSEvaluateScript(context, script, nullptr, source, line, error);
    JSStringRelease(script);
    if (source != nullptr) JSStringRelease(source);
    return value;
  }
  static ContextObject* Of(cef_v8context_t* c, const char* function) {
    RequireRenderer(function);
    return OwnerOf<cef_v8context_t, ContextObject>(c);
  }
};

cef_v8value_t* ExecuteFunction(cef_v8value_t* self, cef_v8context_t* context, cef_v8value_t* object, size_t count,
                               cef_v8value_t* const* arguments) {
  ValueObject* function = ValueObject::Of(self, "execute_function_with_context");
  // Every value handed in carries a reference for this call.
  std::vector<JSValueRef> values;
  // These are bare JSC values, kept alive by the protection of the argument objects, which is why
  // the arguments are dropped only after the call.
  for (size_t i = 0; i < count; ++i) values.push_back(OwnerOf<cef_v8value_t, ValueObject>(arguments[i])->value);
  JSObjectRef callee = function->Object();
  JSObjectRef self_object =
      object != nullptr ? OwnerOf<cef_v8value_t, ValueObject>(object)->Object() : nullptr;
  cef_v8value_t* result = nullptr;
  if (callee != nullptr && context != nullptr) {
    JSGlobalContextRef in = OwnerOf<cef_v8context_t, ContextObject>(context)->context;
    JSValueRef error = nullptr;
    const JSValueRef value = JSObjectCallAsFunction(in, callee, self_object, values.size(), values.data(), &error);
    // A thrown error is not passed on: the caller gets null, as it does when self is no function.
    // The new value retains the context itself, so dropping the context below does not harm it.
    if (value != nullptr) result = &(new ValueObject(in, value))->part.c;
  }
  // The references are given up on every path, also when nothing was called. The one on self stays
  // with the caller.
  for (size_t i = 0; i < count; ++i) Drop(arguments[i]);
  Drop(object);
  Drop(context);
  return result;
}

}  // namespace

cef_v8context_t* V8_CreateContext(const std::string& script) {
  if (!g_renderer_thread_known) {
    g_renderer_thread = pthread_self();
    g_renderer_thread_known = true;
  }
  auto* object = new ContextObject;
  const std::string page = std::string("var navigator = {userAgent: \"") + kUserAgent +
                           "\"};\nvar document = {documentElement: {scrollWidth: 0, scrollHeight: 0}};\n" + script;
  const std::u16string text = ToUtf16(page);
  const cef_string_t code{const_cast<char16_t*>(text.data()), text.size(), nullptr};
  JSValueRef error = nullptr;
  // An error is only recorded; the caller still gets a usable context with one reference.
  if (object->Evaluate(&code, nullptr, 1, &error) == nullptr) Record("page script error");
  return &object->part.c;
}

}  // namespace cef_runtime

using namespace cef_runtime;

extern "C" {

cef_v8value_t* cef_v8value_create_string(const cef_string_t* value) {
  RequireRenderer("cef_v8value_create_string");
  if (g_entered.empty()) Stop("cef_v8value_create_string outside a context");
  // The value belongs to the innermost entered context; there is no other way to name one in this
  // call.
  JSGlobalContextRef context = g_entered.back()->context;
  JSStringRef text = NewString(value);
  auto* object = new ValueObject(context, JSValueMakeString(context, text));
  JSStringRelease(text);
  return &object->part.c;
}

}  // extern "C"
