// The argument text a task hands to a program it starts ("arguments" of
// Launch and ProcessOpen). A list gives each item as one field; a text is
// split into its fields first and each field is expanded afterwards, so a
// macro's value stays one argument whatever blanks, quotes or shell signs
// it holds (no shell ever reads the text). Main thread.
#pragma once

#include <string>

struct Task;

// The argument text read from `key`, joined so that splitting it gives the
// fields back; empty when the task has no such argument.
std::string TaskProgram_Arguments(Task* task, const char* key);
