// System and user information the core's start-up asks for.
#pragma once

// Adds kDebugFlagDebugFile | kDebugFlagVerboseAll to `*flags` and answers
// true when a start-up key is held down; fatal for null.
bool Platform_GetDebugFlagsFromKey(int* flags);
