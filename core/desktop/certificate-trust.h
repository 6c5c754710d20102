// A certificate judged by the system's own trust settings: the "platform"
// trust store that stands behind signed documents, plug-ins and launched
// programs.
//
// The certificate is verified against the system's certificate store
// (/etc/ssl/certs, or the directory Platform_SetTrustStoreDirectory names):
// expired and not-yet-valid certificates are accepted, a trusted certificate
// may be the last link itself (a trusted leaf or intermediate), no purpose is
// demanded and missing issuers are never fetched. Any thread.
#pragma once

// True when the DER certificate is trusted. `*denied` (required) becomes true
// only when the store explicitly rejects the certificate. Bytes that are no
// certificate are untrusted.
bool Platform_AuthenticateCertificate(const void* der, int length, bool allow_network_fetch, bool* denied);

// The hashed certificate directory (as c_rehash makes it) the judgement uses
// instead of the system's default store; null goes back to the default.
void Platform_SetTrustStoreDirectory(const char* directory);
