// Address-range tests: "network/prefix-length" ranges for IPv4 and IPv6.
#pragma once

// Whether the dotted IPv4 address lies in the range (dotted network address,
// "/", prefix length 0 to 32). False for a missing "/", a longer prefix or a
// text that does not parse.
bool is_ipv4_in_cidr_range(const char* address, const char* range);
// The same for IPv6 addresses and prefix lengths 0 to 128.
bool is_ipv6_in_cidr_range(const char* address, const char* range);
