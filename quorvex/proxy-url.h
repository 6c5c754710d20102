// Text functions for proxy resolution: the scheme, host and port of URL and
// proxy texts, proxy entries, and proxy bypass lists. Every returned string
// is newly allocated (malloc) and freed by the caller.
#pragma once

#include <cstddef>

// Removes every trailing `character` in place; how many were removed.
int str_trim_end(char* text, char character);
// Whether the whole text matches the pattern; "*" stands for any run of
// characters (also none), nothing else is a wildcard.
bool str_wildcard_match(const char* text, const char* pattern, bool ignore_case);
// The text before the first "://"; without one a copy of the default (null
// for a null default).
char* get_url_scheme(const char* url, const char* default_scheme);
// The authority without user information, a port included; null for null.
char* get_url_host(const char* url);
// The decimal port after the first ":" (after "]:" for a bracketed IPv6
// host) of the first `length` characters, taken as 16 bits; the default when
// there is none.
int get_host_port(const char* host, size_t length, int default_port);
// The scheme of a well-known port: 21 "ftp", 80 "http", 443 "https",
// 1080 "socks"; the default otherwise.
const char* get_port_scheme(int port, const char* default_scheme);
// A proxy entry "scheme://host:port" for a configured proxy host; the port
// of the scheme is appended when the host has none.
char* get_url_from_host(const char* scheme, const char* host);
// Whether the URL goes direct under a comma-separated bypass list (null: no
// list). Loopback hosts go direct unless the list holds "<-loopback>".
bool should_bypass_proxy(const char* url, const char* bypass_list);

// The URL as a PAC script is shown it: without user information, and an
// https URL cut to "scheme://host[:port]/" (its path and query are private
// to the connection).
char* get_url_for_script(const char* url);
// The URL's bare host as PAC scripts expect it: no user information, no
// port, an IPv6 address without its brackets.
char* get_url_bare_host(const char* url);
