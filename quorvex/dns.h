// Name resolution and the machine's own addresses as numeric texts, for the
// host functions proxy auto-config scripts call. Every returned string is
// newly allocated (malloc) and freed by the caller; the functions keep no
// state and may run on any thread.
#pragma once

#include "core/web/net-adapter.h"

// The first IPv4 address of `host` as dotted text, or null. `*error` (may be
// null) is EINVAL for a null host, the getaddrinfo code when the name has no
// address (of the family asked), else 0.
char* dns_resolve(const char* host, int* error);
// Every address of `host`, IPv4 and IPv6, as numeric texts joined by ";" (at
// most 255), or null; `*error` as for dns_resolve.
char* dns_resolve_ex(const char* host, int* error);

// The IPv4 address of the first interface record that is up and has one, as
// dotted text, or null.
char* my_ip_address();
// The IPv4 address of every record that is up and has one (followed by ";"
// and the record's IPv6 address when it carries one too), joined by ";"; null
// when there is none.
char* my_ip_address_ex();
// my_ip_address (all false) or my_ip_address_ex (all true) over the records
// of `enumerate`; null as well when it fails.
char* my_ip_address_from(net_adapter_enumerator enumerate, bool all);
