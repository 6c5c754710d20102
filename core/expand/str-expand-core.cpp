// Expansion keys of time stamps and the process command line.
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime/cmdline.h"
#include "core/expand/key-provider.h"
#include "core/runtime/time.h"

namespace core::expand {

bool ExpandCore(const char* key, const char* argument, std::ostream& out) {
  const std::string_view text(argument != nullptr ? argument : "");
  if (KeyIs(key, "timeStamp")) {
    if (text.empty()) return false;
    const struct tm utc = Time_GetDecoded(static_cast<double>(ReadInt64(text)), nullptr);
    char stamp[64];
    // struct tm counts years from 1900 and months from 0, so tm_year 124 with tm_mon 0 prints as
    // 202401.
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_hour, utc.tm_min, utc.tm_sec);
    out << stamp;
    return true;
  }
  if (!KeyIs(key, "commandLine")) return false;
  if (!text.empty()) {
    // A field that is not found writes nothing but still answers the key, so no later provider is
    // asked.
    out << CommandLine_GetFieldByName(nullptr, text, 0).value_or("");
    return true;
  }
  const auto [count, entries] = Arguments::Get();
  // Entry 0 is left out. The others are joined by one space without quoting, so an entry holding a
  // space reads like two.
  for (int i = 1; i < count; ++i) {
    if (i > 1) out << ' ';
    out << entries[i];
  }
  return true;
}

}  // namespace core::expand
