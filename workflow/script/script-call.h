// One script call to an engine class as its dispatcher reads it: the method
// selected by "#methodHash", the required arguments by name and the answer
// under "returnValue". The readers log "Parameter missing (...)" or
// "Incorrect parameter type (...)" naming class, method and argument and
// answer false, so a dispatcher reads every argument before it acts:
//
//   case ApiGen_MethodHash("hasArgument"):
//     return call.Text("name", &name) && call.Answer(Task_HasArgument(task, name));
//
// The answer writers always answer true: the call was served. Texts are
// answered whole. Main thread; the object lives for one call.
#pragma once

#include <cstdint>
#include <string_view>

class ScriptCall {
 public:
  ScriptCall(void* arguments, void* result, const char* class_name)
      : arguments_(arguments), result_(result), class_name_(class_name) {}

  // The method hash; 0 (logged) when "method" or "methodHash" is missing.
  uint32_t Hash();

  bool Text(const char* name, const char** value);
  bool Number(const char* name, double* value);
  bool Int(const char* name, int* value);
  bool Boolean(const char* name, bool* value);
  // A dictionary, or JSON text of one; owned by the arguments.
  bool Dictionary(const char* name, void** value);
  // The live object of class `tag` that the instance id names; no reference.
  bool Handle(const char* name, uint32_t tag, void** value);

  bool Answer(bool value);
  bool AnswerInt(int64_t value);
  bool AnswerFloat(double value);
  bool AnswerText(std::string_view value);
  // The text, or null for a null pointer.
  bool AnswerTextOrNull(const char* value);

 private:
  void* arguments_;
  void* result_;
  const char* class_name_;
  const char* method_ = nullptr;
};
