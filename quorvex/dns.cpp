/*
 * Turns a host name into numeric address text with getaddrinfo and getnameinfo. Both public
 * functions share ResolveFiltered and differ only in the family and the limit they pass.
 */
#include "quorvex/dns.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

constexpr int kMaxAddresses = 255;

// The addresses of `family` (0: every family) of `host`, numeric, joined by
// ";", at most `maximum`; null when none.
char* ResolveFiltered(const char* host, int family, int maximum, int* error) {
  int ignored = 0;
  if (error == nullptr) error = &ignored;
  *error = 0;
  if (host == nullptr) {
    *error = EINVAL;
    return nullptr;
  }
  addrinfo hints{};
  hints.ai_family = family;
  // Naming one socket type keeps getaddrinfo from returning the same address once per type, which
  // would repeat it in the joined text.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (int code = getaddrinfo(host, nullptr, &hints, &list); code != 0) {
    *error = code;
    return nullptr;
  }
  std::string text;
  int count = 0;
  for (const addrinfo* entry = list; entry != nullptr && count < maximum; entry = entry->ai_next) {
    if (family != 0 && entry->ai_family != family) continue;
    char numeric[NI_MAXHOST];
    if (getnameinfo(entry->ai_addr, entry->ai_addrlen, numeric, sizeof numeric, nullptr, 0, NI_NUMERICHOST) != 0) {
      continue;
    }
    // The count rises only for converted addresses, so a skipped entry adds no separator and does
    // not use up the maximum.
    if (count++ > 0) text += ';';
    text += numeric;
  }
  freeaddrinfo(list);
  return count == 0 ? nullptr : strdup(text.c_str());
}

}  // namespace

char* dns_resolve(const char* host, int* error) { return ResolveFiltered(host, AF_INET, 1, error); }

char* dns_resolve_ex(const char* host, int* error) { return ResolveFiltered(host, 0, kMaxAddresses, error); }
