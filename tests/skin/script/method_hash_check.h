// Checks a script binding against python's zlib.crc32 of its method names:
// the right hash serves the call with a "returnValue", a neighbouring hash
// is refused and answers nothing.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/interop/interop.h"
#include "tests/support/shell.h"

namespace test {

struct MethodCall {
  InteropInvokeFunc invoke;
  void* object;
  const char* method;
  const char* arguments;  // JSON
};

inline void ExpectMethodsByZlibCrc32(const std::vector<MethodCall>& calls) {
  std::string names;
  // The names go to the shell unquoted, so they have to be plain identifiers.
  for (const MethodCall& call : calls) names += std::string(" ") + call.method;
  const std::optional<std::string> hashes = RunShell(
      "/usr/bin/python3 -c 'import sys, zlib; print(\" \".join(str(zlib.crc32(n.encode())) for n in sys.argv[1:]))'" +
      names);
  ASSERT_TRUE(hashes.has_value());
  std::istringstream list(*hashes);
  for (const MethodCall& call : calls) {
    // A CRC-32 reaches 4294967295, too much for a signed 32-bit int.
    int64_t hash = 0;
    // Python prints the hashes in argument order, so list and calls advance together.
    ASSERT_TRUE(list >> hash) << call.method;
    // Flipping the lowest bit gives the neighbour, such as 7 for 6. The right hash goes first and
    // really runs the method, so rows on one object affect each other.
    for (const int64_t asked : {hash, hash ^ 1}) {
      void* arguments = Dictionary_Create();
      ASSERT_TRUE(core::JSON(arguments).Load(std::string_view(call.arguments)));
      // The name is right in both rounds, so only the hash can decide.
      Dictionary_SetStringByKey(arguments, "method", call.method);
      Dictionary_SetIntByKey(arguments, "#methodHash", asked);
      void* result = Dictionary_Create();
      EXPECT_EQ(call.invoke(call.object, arguments, result), asked == hash) << call.method << " " << asked;
      // A null returnValue counts too: the key must exist, whatever its value.
      void* item = nullptr;
      EXPECT_EQ(Dictionary_ItemFindByKey(result, "returnValue", nullptr, &item), asked == hash) << call.method;
      Dictionary_Release(&result);
      Dictionary_Release(&arguments);
    }
  }
}

}  // namespace test
