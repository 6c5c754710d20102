// Interface addresses from getifaddrs. Hardware addresses come from the
// AF_PACKET entries of the same list, matched by interface name.
#include "core/web/net-adapter.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>

#include <algorithm>
#include <cstring>

namespace {

// An interface has a separate list entry for each of its addresses, the hardware one included. The
// result points into the list and dies with freeifaddrs.
const sockaddr_ll* FindLinkAddress(const ifaddrs* list, const char* name) {
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_PACKET && strcmp(entry->ifa_name, name) == 0) {
      return reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    }
  }
  return nullptr;
}

// Leaves the output alone for an absent address or another family; FillRecord has zeroed the
// record, so a missing netmask reads as zeros.
void CopyIPv4(const sockaddr* address, uint8_t (&out)[4]) {
  if (address == nullptr || address->sa_family != AF_INET) return;
  memcpy(out, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, sizeof out);
}

void CopyIPv6(const sockaddr* address, uint8_t (&out)[16]) {
  if (address == nullptr || address->sa_family != AF_INET6) return;
  memcpy(out, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, sizeof out);
}

// Fills the record of one address entry; false for entries that give none.
bool FillRecord(const ifaddrs* list, const ifaddrs* entry, net_adapter_s* adapter) {
  if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_LOOPBACK) != 0) return false;
  const int family = entry->ifa_addr->sa_family;
  if (family != AF_INET && family != AF_INET6) return false;
  *adapter = net_adapter_s{};
  // One byte short of the field: a long name is cut, and the zeroed last byte still terminates it.
  strncpy(adapter->name, entry->ifa_name, sizeof adapter->name - 1);
  if (const sockaddr_ll* link = FindLinkAddress(list, entry->ifa_name)) {
    // An 8-byte hardware address is cut to its first six bytes, and mac_length then says 6.
    adapter->mac_length = static_cast<uint8_t>(std::min<size_t>(link->sll_halen, 6));
    memcpy(adapter->mac, link->sll_addr, adapter->mac_length);
  }
  adapter->up = (entry->ifa_flags & IFF_UP) != 0 ? 1 : 0;
  if (family == AF_INET6) {
    adapter->is_ipv6 = 1;
    CopyIPv6(entry->ifa_addr, adapter->ipv6);
    CopyIPv6(entry->ifa_netmask, adapter->ipv6_netmask);
    return true;
  }
  CopyIPv4(entry->ifa_addr, adapter->ipv4);
  CopyIPv4(entry->ifa_netmask, adapter->ipv4_netmask);
  // The broadcast and peer addresses share one union, and the flags tell which it holds; a
  // point-to-point peer goes into the broadcast field.
  if ((entry->ifa_flags & IFF_BROADCAST) != 0) {
    CopyIPv4(entry->ifa_broadaddr, adapter->ipv4_broadcast);
  } else if ((entry->ifa_flags & IFF_POINTOPOINT) != 0) {
    CopyIPv4(entry->ifa_dstaddr, adapter->ipv4_broadcast);
  }
  return true;
}

}  // namespace

// False only when the list cannot be read; a callback that returns false ends the walk, yet the
// result stays true. One record is refilled for each address, so a callback has to copy what it
// keeps.
bool net_adapter_enum(void* user, net_adapter_callback callback) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  net_adapter_s adapter;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (FillRecord(list, entry, &adapter) && !callback(user, &adapter)) break;
  }
  freeifaddrs(list);
  return true;
}
