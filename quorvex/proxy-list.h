// The texts the resolver builds its answers from: a PAC script's answer
// ("PROXY a:3128; SOCKS b:1080; DIRECT") and host lists of the environment
// or desktop settings, each turned into the resolver's own format.
#pragma once

#include <string>

// The most entries a PAC answer may give.
constexpr int kProxyListMaxEntries = 32;

// The proxy list of a PAC answer: entries joined by "," as
// "scheme://host[:port]" or "direct://". Keywords (any case): PROXY and
// HTTP give "http://", HTTPS "https://", SOCKS and SOCKS5 "socks://",
// SOCKS4 "socks4://", DIRECT "direct://". An entry with an unknown keyword,
// a host other than letters, digits, "." and "-" (or a bracketed IPv6
// address) or a port outside 1-65535 is left out with a WARNING. Returns 0,
// or ERANGE (no list) for more than kProxyListMaxEntries entries.
int proxy_list_from_pac(const std::string& answer, std::string* list);

// A host list of the environment's no_proxy or GNOME's ignore-hosts kind as
// a bypass list of should_bypass_proxy: a name covers itself and its
// subdomains whether written "example.com", ".example.com" or
// "*.example.com"; "*", addresses, ranges and ports are kept; a bare IPv6
// address is bracketed. Entries are separated by commas or blanks.
std::string proxy_bypass_list_from_hosts(const std::string& hosts);
