// The digest keys of the string expansion: {SHA256:text}, {hash:md5,text}.
#include <strings.h>

#include <string_view>

#include "core/core.h"
#include "core/crypto/hash.h"

namespace {

// Turns an expansion key and its argument into a hexadecimal digest on the stream. The key is
// tried as an algorithm name first; failing that, the key "hash" takes the algorithm from the
// argument.
void WriteDigest(const HashInterface* hash_interface, std::string_view text, std::ostream& out) {
  out << Hash_QuickString(hash_interface, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace

bool Hash_ExpandKey(const char* key, const char* argument, std::ostream& out) {
  CHECK_POINTER(key);
  std::string_view text = argument != nullptr ? argument : "";
  if (const HashInterface* hash_interface = core::impl::HashInterfaceFromNameQuiet(key)) {
    WriteDigest(hash_interface, text, out);
    return true;
  }
  if (strcasecmp(key, "hash") != 0) return false;
  size_t comma = text.find(',');
  if (comma == std::string_view::npos) return false;
  // Only the first comma splits: "md5,a,b" digests "a,b". Blanks are not trimmed, so "md5 ,a"
  // looks up "md5 " and fails.
  const HashInterface* hash_interface = core::impl::HashInterfaceFromNameQuiet(text.substr(0, comma));
  if (hash_interface == nullptr) return false;
  WriteDigest(hash_interface, text.substr(comma + 1), out);
  return true;
}
