// "Test.Echo": a script class for tests of the script interface's
// transports; every call answers its "text" argument under "returnValue"
// and fails without one. Register with
//   Interop_Add("test", nullptr, nullptr, test::EchoFactory, nullptr, nullptr);
#pragma once

#include <cstring>
#include <optional>
#include <string>

#include "core/data/dictionary.h"
#include "core/interop/interop.h"

namespace test {

inline bool EchoInvoke(void*, void* arguments, void* result) {
  const std::optional<std::string> text = Dictionary_GetStringByKey(arguments, "text");
  Dictionary_SetStringByKey(result, "returnValue", text.value_or("").c_str());
  return text.has_value();
}

inline int EchoRelease(void** object) {
  *object = nullptr;
  return 0;
}

inline bool EchoFactory(const char* class_name, char*, int, void*, InteropExecuteFunc, InteropInvokeFunc* invoke,
                        InteropReleaseFunc* release, InteropProcessFunc*, void** object) {
  if (std::strcmp(class_name, "Test.Echo") != 0) return false;
  static int instance;
  *invoke = EchoInvoke;
  *release = EchoRelease;
  *object = &instance;
  return true;
}

}  // namespace test
