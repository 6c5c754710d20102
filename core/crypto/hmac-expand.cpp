// The HMAC keys of the string expansion: {hmacSHA256:KEY,MESSAGE} and
// {hmac:SHA256,KEY,MESSAGE}.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "core/crypto/hash.h"
#include "core/crypto/hmac.h"

namespace {

constexpr size_t kAlgorithmNameMax = 31;

const uint8_t* Bytes(std::string_view text) { return reinterpret_cast<const uint8_t*>(text.data()); }

}  // namespace

bool HMAC_ExpandKey(const char* key, const char* argument, std::ostream& out) {
  if (argument == nullptr || *argument == '\0' || key == nullptr || strncasecmp(key, "hmac", 4) != 0) return false;
  std::string_view rest = argument;
  std::string algorithm;
  // A key of six or more characters carries the algorithm itself: "hmacSHA256" gives "SHA256". For
  // a shorter one the name is cut from the argument, so "SHA256,k,a,b" leaves "k,a,b" in `rest`.
  if (strlen(key) >= 6) {
    algorithm = key + 4;
  } else {
    size_t comma = rest.find(',');
    if (comma == std::string_view::npos) return true;
    // Only the copied name is limited to 31 characters; the prefix removed next still ends at the
    // real comma.
    algorithm = rest.substr(0, std::min(comma, kAlgorithmNameMax));
    rest.remove_prefix(comma + 1);
  }
  const HashInterface* hash_interface = Hash_InterfaceFromName(algorithm.c_str());
  // The first comma left ends the key, so "k,a,b" is key "k" and message "a,b". A key can
  // therefore hold no comma.
  size_t comma = rest.find(',');
  if (hash_interface == nullptr || comma == std::string_view::npos) return true;
  std::string_view hmac_key = rest.substr(0, comma);
  std::string_view message = rest.substr(comma + 1);
  out << HMAC_QuickString(hash_interface, Bytes(message), message.size(), Bytes(hmac_key), hmac_key.size());
  return true;
}
