/*
 * Decides a check from Authenticate_Enabled alone; the path is stored but not read. A check goes
 * through create, start, process and release: processing reaches a verdict only after the start,
 * and the trust question answers false until then. The descriptor variant answers at once and also
 * refuses a negative descriptor.
 */
#include "workflow/standin/authenticate-async.h"

#include <string>

#include "core/trust/authenticate-switch.h"
#include "workflow/standin/record.h"
#include "workflow/standin/trust-stores.h"

struct AuthenticateAsync {
  std::string path;
  CertStore* store = nullptr;
  bool started = false;
  bool done = false;
  bool trusted = false;
};

AuthenticateAsync* AuthenticateAsync_Create(const char* path, CertStore* store) {
  return new AuthenticateAsync{path, CertStore_AddRef(store)};
}

bool AuthenticateAsync_Start(AuthenticateAsync* check) {
  check->started = true;
  return true;
}

bool AuthenticateAsync_Process(AuthenticateAsync* check) {
  if (check->started && !check->done) {
    // The switch is read once per check, so flipping it later does not change a verdict already
    // given.
    check->trusted = !Authenticate_Enabled();
    check->done = true;
  }
  return check->done;
}

bool AuthenticateAsync_IsTrusted(AuthenticateAsync* check) { return check->done && check->trusted; }

void AuthenticateAsync_Release(AuthenticateAsync** check) {
  if (*check == nullptr) return;
  CertStore_Release(&(*check)->store);
  delete *check;
  *check = nullptr;
}

bool Authenticate_VerifyDescriptor(int descriptor, CertStore* store) {
  Standin_Record("Authenticate.VerifyDescriptor" + CertStoreStandin_Names(store));
  return descriptor >= 0 && !Authenticate_Enabled();
}
