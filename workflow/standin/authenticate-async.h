// The off-thread signature check of a file, until authentication exists.
// Its verdict: refused while the security switch is on (nothing can be
// verified yet), trusted while it is off. Main thread.
#pragma once

struct CertStore;
struct AuthenticateAsync;

// Keeps a reference to the store.
AuthenticateAsync* AuthenticateAsync_Create(const char* path, CertStore* store);
bool AuthenticateAsync_Start(AuthenticateAsync* check);
// One step; true once the verdict is in.
bool AuthenticateAsync_Process(AuthenticateAsync* check);
bool AuthenticateAsync_IsTrusted(AuthenticateAsync* check);
void AuthenticateAsync_Release(AuthenticateAsync** check);
// The same verdict for an open file, as the loader asks it right before
// mapping the file it checks; recorded as "Authenticate.VerifyDescriptor"
// and the store's names.
bool Authenticate_VerifyDescriptor(int descriptor, CertStore* store);
