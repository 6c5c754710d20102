// The machine's network interface addresses, one record per address, for
// the socket module's machine identity and the proxy library's own-address
// functions.
#pragma once

#include <cstddef>
#include <cstdint>

// One interface address. Addresses are in network byte order; fields that do
// not apply to the record's family are zero.
typedef struct net_adapter_s {
  char name[256];               // interface name, NUL-terminated
  uint8_t reserved1[512];       // zero
  uint8_t ipv4[4];              // zero for an IPv6 record
  uint8_t ipv6[16];             // zero for an IPv4 record
  uint8_t ipv4_netmask[4];
  uint8_t ipv6_netmask[16];
  uint8_t ipv4_broadcast[4];    // broadcast address, or the peer of a point-to-point link
  uint8_t reserved2[12];        // zero
  uint8_t mac[8];               // hardware address, mac_length bytes used
  uint8_t mac_length;           // 6 for an Ethernet interface, 0 when it has none
  uint8_t up;                   // 1 when the interface is up
  uint8_t reserved3;            // zero
  uint8_t is_ipv6;              // 1 for an IPv6 record
} net_adapter_s;

static_assert(offsetof(net_adapter_s, reserved1) == 256);
static_assert(offsetof(net_adapter_s, ipv4) == 768);
static_assert(offsetof(net_adapter_s, ipv6) == 772);
static_assert(offsetof(net_adapter_s, ipv4_netmask) == 788);
static_assert(offsetof(net_adapter_s, ipv6_netmask) == 792);
static_assert(offsetof(net_adapter_s, ipv4_broadcast) == 808);
static_assert(offsetof(net_adapter_s, reserved2) == 812);
static_assert(offsetof(net_adapter_s, mac) == 824);
static_assert(offsetof(net_adapter_s, mac_length) == 832);
static_assert(offsetof(net_adapter_s, up) == 833);
static_assert(offsetof(net_adapter_s, reserved3) == 834);
static_assert(offsetof(net_adapter_s, is_ipv6) == 835);
static_assert(sizeof(net_adapter_s) == 836);

// Receives one record (valid for the call only); false stops the enumeration.
typedef bool (*net_adapter_callback)(void* user, net_adapter_s* adapter);
// An enumeration of records: net_adapter_enum, or a stand-in in tests.
typedef bool (*net_adapter_enumerator)(void* user, net_adapter_callback callback);

// Calls `callback` for every IPv4 and IPv6 address of every interface except
// loopback interfaces, in the system's order, until it returns false. False
// only when the system's interface list cannot be read.
bool net_adapter_enum(void* user, net_adapter_callback callback);
