// The failures of a document loader (alias, catalog) in tests: the error
// callback records each one and answers as told (Ignore by default, so the
// load completes), and log lines are collected.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

#include "core/text/str-printf.h"
#include "core/web/asynchttp.h"

namespace test {

struct DocumentErrors {
  int calls = 0;
  int code = 0;
  int sub_code = 0;
  int answer = 5;
  double resume = 0;
  std::vector<std::string> lines;

  static int Callback(core::AsyncHTTPStruct*, void* user, int, int, int code, int sub_code, double& resume_time) {
    auto* self = static_cast<DocumentErrors*>(user);
    ++self->calls;
    self->code = code;
    self->sub_code = sub_code;
    resume_time = self->resume;
    return self->answer;
  }
  static bool Log(void* user, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string line;
    String_VPrintFormat(format, line, args);
    va_end(args);
    static_cast<DocumentErrors*>(user)->lines.push_back(line);
    return true;
  }
};

}  // namespace test
