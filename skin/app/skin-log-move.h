// Moves the log file out of a directory that is about to be erased.
//
// When file logging is on and the current log file lies in `directory`
// (compared without regard to case), the file moves into a fresh directory
// of mode 0700 below the temporary directory (a name nobody else can have
// prepared) under its own name, and logging continues there, appending.
// Main thread.
#pragma once

#include <string>

namespace skin {

// True when there was nothing to move or the move succeeded; `*moved_to`
// (may be null) is the file's new path when it moved.
bool MoveLogOutOf(const std::string& directory, std::string* moved_to);

}  // namespace skin
