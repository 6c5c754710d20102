// Masks the secrets of a command line (end-point keys, proxy passwords) before it is logged.
#include <cstring>
#include <string>
#include <string_view>

#include "core/runtime/cmdline.h"
#include "core/runtime/debug-internal.h"

namespace {

constexpr char kMask[] = "***";

// Masks the "user:password" part of every proxy in the value (one proxy or a
// list separated by ';', ',' or blanks). A password may hold '@' and '/':
// the credentials run to the last '@' of the entry.
std::string MaskProxyCredentials(std::string_view value) {
  std::string out;
  size_t begin = 0;
  while (begin <= value.size()) {
    size_t stop = value.find_first_of(";, ", begin);
    if (stop == std::string_view::npos) stop = value.size();
    std::string_view entry = value.substr(begin, stop - begin);
    const size_t at = entry.rfind('@');
    if (at != std::string_view::npos) {
      size_t credentials = entry.find("://");
      if (credentials != std::string_view::npos && credentials < at) {
        credentials += 3;
      } else {
        credentials = entry.find_first_not_of("\"'");
        const size_t equals = entry.find('=');
        if (equals != std::string_view::npos && equals < at) credentials = equals + 1;
      }
      out.append(entry.substr(0, credentials)).append(kMask).append(entry.substr(at));
    } else {
      out.append(entry);
    }
    if (stop < value.size()) out.push_back(value[stop]);
    begin = stop + 1;
  }
  return out;
}

}  // namespace

std::string core::impl::MaskCommandLineSecrets(const char* command_line) {
  if (command_line == nullptr) return std::string();
  if (!std::strstr(command_line, "--wfendpoint") && !std::strstr(command_line, "--proxy")) return command_line;
  std::string out;
  const char* copied = command_line;
  const char* start;
  const char* end;
  for (int index = 0; CommandLine_GetFieldBoundary(command_line, index, nullptr, &start, &end); ++index) {
    const std::string_view field(start, end - start);
    const std::string_view name = CommandLine_GetFieldName(field);
    if (name != "wfendpoint" && name != "proxy") continue;
    const size_t equals = field.find('=');
    if (equals == std::string_view::npos) continue;
    out.append(copied, start + equals + 1);
    const std::string_view value = field.substr(equals + 1);
    out.append(name == "wfendpoint" ? std::string(kMask) : MaskProxyCredentials(value));
    copied = end;
  }
  return out.append(copied);
}
