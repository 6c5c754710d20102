// Shared by the skin stand-ins: one whole skin entry as text.
#pragma once

#include <string>

// The bytes of the entry `name` of the attached skin; false when it does not
// open or cannot be read to its end.
bool SkinFile_ReadText(const char* name, std::string* text);
