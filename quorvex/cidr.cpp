/*
 * Tests whether a numeric address lies in a network by comparing their leading bits. Both public
 * functions go through InRange, which parses the two texts into network-order bytes and hands them
 * to PrefixEqual; text that does not parse gives false.
 */
#include "quorvex/cidr.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

// Splits "network/n" and parses both halves; n must be a decimal 0..maximum.
static bool ParseRange(int family, const char* range, int maximum, void* network, int* prefix) {
  if (range == nullptr) return false;
  const char* slash = strchr(range, '/');
  if (slash == nullptr || slash[1] == '\0') return false;
  char* end = nullptr;
  long n = strtol(slash + 1, &end, 10);
  if (*end != '\0' || n < 0 || n > maximum) return false;
  *prefix = static_cast<int>(n);
  return inet_pton(family, std::string(range, slash).c_str(), network) == 1;
}

static bool PrefixEqual(const uint8_t* a, const uint8_t* b, int prefix) {
  int bytes = prefix / 8;
  if (memcmp(a, b, bytes) != 0) return false;
  int bits = prefix % 8;
  // Needed for full-length prefixes: with /128, bytes is 16, one past the end of both arrays.
  if (bits == 0) return true;
  // For /20, two whole bytes were compared and bits is 4, so the mask 0xf0 checks the upper half
  // of the third.
  uint8_t mask = static_cast<uint8_t>(0xff << (8 - bits));
  return (a[bytes] & mask) == (b[bytes] & mask);
}

static bool InRange(int family, int maximum, const char* address, const char* range) {
  uint8_t host[16];
  uint8_t network[16];
  int prefix = 0;
  if (address == nullptr || inet_pton(family, address, host) != 1) return false;
  if (!ParseRange(family, range, maximum, network, &prefix)) return false;
  return PrefixEqual(host, network, prefix);
}

bool is_ipv4_in_cidr_range(const char* address, const char* range) {
  return InRange(AF_INET, 32, address, range);
}

bool is_ipv6_in_cidr_range(const char* address, const char* range) {
  return InRange(AF_INET6, 128, address, range);
}
