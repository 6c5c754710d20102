// Argument readers shared by the script bindings of native classes.
//
// A script call arrives as an arguments Dictionary: the String item "method"
// (the method name in lower camel case), the private integer "#methodHash"
// (the CRC-32 of the name's bytes, added by the interop bridge) and the named
// arguments as top-level items. A binding answers into a result Dictionary,
// normally under "returnValue".
//
// Every binding is one invoke function named after its class, of this shape:
//
//   bool Widget_Invoke(void* object, void* arguments, void* result) {
//     const char* method = nullptr;
//     switch (ApiGen_GetMethod(arguments, "Widget", &method)) {
//       case ApiGen_MethodHash("resize"): {
//         int width = 0;
//         void* owner = nullptr;
//         // Required arguments in the declared order: the first reader that
//         // fails ends the call, so later ones are not read.
//         if (!ApiGen_GetInt32(arguments, "Widget", method, "width", false, &width)) return false;
//         if (!ApiGen_GetHandle(arguments, "Widget", method, "owner", false, kWindowTag, &owner)) return false;
//         // Optional arguments keep their default when missing.
//         bool animate = false;
//         ApiGen_GetBoolean(arguments, "Widget", method, "animate", true, &animate);
//         Dictionary_AddBoolean(result, "returnValue", Widget_Resize(object, width, owner, animate));
//         return true;
//       }
//       default:  // no such method, or 0 from a failed ApiGen_GetMethod
//         return false;
//     }
//   }
//
// Results go under "returnValue": a bool with Dictionary_AddBoolean, an
// integer with Dictionary_AddInt, a double with Dictionary_AddFloat, a text
// with Dictionary_AddString, and a structured result as a child Dictionary
// "returnValue" the native function fills. Methods without a value answer
// the native function's bool. A call a binding rejects writes nothing.
//
// Failures are logged as ERROR lines naming class, method and argument; no
// error text reaches the script. Outside input never stops the process: only
// the null pointers named below are fatal ("Pointer is NULL").
#pragma once

#include <cstdint>
#include <string_view>

// The CRC-32 of the method name's bytes, equal to CRC_Update(0, ...), for
// the case labels of a binding's switch. Names are case-sensitive.
constexpr uint32_t ApiGen_MethodHash(std::string_view name) {
  uint32_t crc = 0xffffffffu;
  for (const char c : name) {
    crc ^= static_cast<uint8_t>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

static_assert(ApiGen_MethodHash("fire") == 0x58de09cfu, "zlib's crc32 of \"fire\"");

// The method hash of the call, with the "method" text in *method (a pointer
// into the arguments); 0 on failure, logged:
//   no "method":              "Class invoker unable to find method (<class>)"
//   "method" not a String:    "Method type is not a string (<class>)"
//   no numeric "methodHash":  "Method lookup hash not found (<class>.<method>)"
// *method is null unless "method" is a String. Fatal for a null class name
// or a null method pointer.
uint32_t ApiGen_GetMethod(void* arguments, const char* class_name, const char** method);

// The readers take the first item keyed `argument`. A missing item or one of
// another type answers false with the output at its default; a required
// argument (`optional` false) then logs "Parameter missing
// (<class>.<method>::<argument>)" or "Incorrect parameter type
// (<class>.<method>::<argument>)", an optional one logs nothing. Otherwise
// the answer is the Dictionary getter's. Script numbers are Float64 items, so
// the integer readers take Float64 items only (Int64 items are rejected).
// Fatal for a null output.
bool ApiGen_GetBoolean(void* arguments, const char* class_name, const char* method, const char* argument,
                       bool optional, bool* value);
bool ApiGen_GetInt32(void* arguments, const char* class_name, const char* method, const char* argument,
                     bool optional, int* value);
bool ApiGen_GetInt64(void* arguments, const char* class_name, const char* method, const char* argument,
                     bool optional, int64_t* value);
bool ApiGen_GetFloat(void* arguments, const char* class_name, const char* method, const char* argument,
                     bool optional, double* value);
// The text stays owned by the arguments.
bool ApiGen_GetStringPtr(void* arguments, const char* class_name, const char* method, const char* argument,
                         bool optional, const char** value);

// A Dictionary item yields its child container. A String item is taken as
// JSON text sent as a string: it is parsed into a new child Dictionary item
// keyed "_" + argument (the key cut to 126 characters) appended to the
// arguments, and the output is that child, or the container of the child's
// first item when that item is a List or Dictionary (so a JSON array yields
// its List). Text that does not parse removes the new item again and counts
// as a String of the wrong type. The output belongs to the arguments.
bool ApiGen_GetDictionary(void* arguments, const char* class_name, const char* method, const char* argument,
                          bool optional, void** value);

// A String item holding an instance id yields the tracked object of class
// `tag`. An id that names no tracked object, or an object of another class,
// is a wrong type ("Incorrect parameter type ..." when required). No
// reference is added.
//
// Requires: every object in the instance tracker has 4 readable bytes after
// its 36-byte id, where handles and the tagged classes built on
// core::Trackable keep their class tag. The tag is compared there without
// the fatal class check; a tracked object that keeps something else there is
// taken only if those bytes happen to equal `tag`.
bool ApiGen_GetHandle(void* arguments, const char* class_name, const char* method, const char* argument,
                      bool optional, uint32_t tag, void** value);
