// The machine's interface addresses as `ip -j addr` reports them (read with
// python3's json), the peer of the interface-enumeration tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace test {

struct IpAddress {
  std::string name;
  bool ipv6;
  std::string address;
  int prefix;
  // The broadcast address of a broadcast link, the peer of a point-to-point
  // link, else empty (IPv4 only).
  std::string broadcast;
  // Lower-case "aa:bb:..." of an Ethernet link, empty for a link without a
  // hardware address, "?" when the link's address is of another kind.
  std::string mac;
  bool up;
  bool loopback;
};

// Every IPv4 and IPv6 address in the tool's order (interface by interface);
// nothing when ip or python3 is missing or fails.
std::optional<std::vector<IpAddress>> IpAddresses();

}  // namespace test
