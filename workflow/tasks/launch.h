// The Launch task's handler seen from other task types that drive a program
// through it (the handler is made by LaunchTask_Create, workflow/tasks/tasks.h).
#pragma once

#include <string>

// The standard output captured so far; the text is owned by the handler and
// valid until its next pass. Fatal for a handle that is no Launch handler.
const std::string& Launch_GetOutput(void* handler);
