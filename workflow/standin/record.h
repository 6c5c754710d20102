// The stand-ins of the runtime's unbuilt neighbours write what they were
// asked to do into one shared record, so that tests can read back the order
// of start-up and tear-down. Main thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

void Standin_Record(std::string_view line);
// The lines so far, and forgets them.
std::vector<std::string> Standin_TakeRecord();
