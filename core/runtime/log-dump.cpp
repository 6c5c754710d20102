// Hex dumps of binary data, one line of 16 positions at a time.
#include <cstdio>

#include "core/runtime/log.h"

// Formats each row in a local buffer and passes it to the callback, with rows aligned to multiples
// of 16. For start_offset 18 and length 3, the single row is labelled 00000010 and has two blank
// positions before the bytes.
bool Log_PrintBinaryInt(void* user, bool (*print)(void* user, const char* format, ...), bool characters,
                        int start_offset, const uint8_t* data, int length) {
  if (print == nullptr) return false;
  if (length <= 0) return true;
  const int first = start_offset - start_offset % 16;
  const int end = start_offset + length;
  for (int row = first; row < end; row += 16) {
    // The longest row takes 10 + 48 + 2 + 16 + 2 = 78 characters plus the NUL, within these 96.
    char line[16 * 4 + 32];
    int used = snprintf(line, sizeof line, "%08X: ", static_cast<unsigned>(row));
    for (int i = row; i < row + 16; ++i) {
      if (i >= start_offset && i < end)
        used += snprintf(line + used, sizeof line - used, "%02X ", data[i - start_offset]);
      else
        used += snprintf(line + used, sizeof line - used, "   ");
    }
    if (characters) {
      used += snprintf(line + used, sizeof line - used, "[ ");
      for (int i = row; i < row + 16; ++i) {
        char c = ' ';
        if (i >= start_offset && i < end) {
          const uint8_t byte = data[i - start_offset];
          c = (byte >= 0x20 && byte < 0x7f && byte != '%') ? static_cast<char>(byte) : '.';
        }
        line[used++] = c;
      }
      // Also ends the string, as the characters above are stored without a NUL.
      snprintf(line + used, sizeof line - used, " ]");
    }
    print(user, "%s", line);
  }
  return true;
}
