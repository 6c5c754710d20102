// The CertStoreInterface record operations.
#include "core/trust/cert-store.h"

#include "core/core.h"
#include "core/runtime/core-class.h"
#include "core/trust/authenticate-switch.h"

namespace {

// Forwards each operation on a store record to the function held in the matching slot, after
// checking the record's tag. Init has to come first, since the setters check the tag as well; they
// go through Fill, which lets a slot be filled only once. Slot reads a function back together with
// its user pointer. The two trust questions clear their out values and answer true without calling
// the store while authentication is switched off.
CertStoreInterface* Checked(CertStoreInterface* store) {
  CHECK_RECORD(store, kCertStoreInterfaceTag);
  return store;
}

// The slot's function (fatal when empty) and user.
template <typename Function>
Function Slot(const CallbackBase& slot, void** user) {
  // The slot stores an untyped pointer, so the type named by the caller must be the one its setter
  // accepted; nothing here can detect a mismatch.
  void* function = nullptr;
  CallbackBase_GetReal(&slot, user, &function);
  CHECK_POINTER(function);
  return reinterpret_cast<Function>(function);
}

bool Fill(CertStoreInterface* store, CallbackBase* slot, void* user, void* function) {
  Checked(store);
  CHECK_POINTER(function);
  void* current = nullptr;
  // Only the function shows whether a slot is taken, so a null user pointer is accepted.
  CallbackBase_GetReal(slot, nullptr, &current);
  if (current != nullptr) DEBUG_ABORT("Assertion failed (%s) Callback already registered", "!slot->function_ptr");
  return CallbackBase_SetReal(slot, false, user, function);
}

CertStoreInterface* HandleAddRef(CertStoreInterface* store, void* user) {
  Class_AddRef(user);
  return store;
}

int HandleRelease(CertStoreInterface** store, void* user) {
  *store = nullptr;
  // Class_Release receives the address of this function's own parameter, so the user pointer kept
  // in the slot is not changed through it.
  return Class_Release(&user);
}

}  // namespace

void CertStoreInterface_Init(CertStoreInterface* store) {
  CHECK_POINTER(store);
  *store = CertStoreInterface{};
  store->tag = kCertStoreInterfaceTag;
}

CertStoreInterface* CertStoreInterface_AddRef(CertStoreInterface* store) {
  void* user = nullptr;
  // The slot lookup writes user before the argument is read: since C++17 the called expression is
  // evaluated before its arguments.
  return Slot<CertStoreAddRefFunction>(Checked(store)->add_ref, &user)(store, user);
}

int CertStoreInterface_Release(CertStoreInterface** store) {
  CHECK_POINTER(store);
  void* user = nullptr;
  // The function is fetched before the call because the record may be freed with its store during
  // it. Afterwards only the caller's pointer variable is written.
  CertStoreReleaseFunction release = Slot<CertStoreReleaseFunction>(Checked(*store)->release, &user);
  const int count = release(store, user);
  *store = nullptr;
  return count;
}

bool CertStoreInterface_GetKey(CertStoreInterface* store, const uint8_t** bytes, int* length) {
  CHECK_POINTER(bytes);
  CHECK_POINTER(length);
  void* user = nullptr;
  void* function = nullptr;
  // The slot is read without Slot because an empty one is a normal answer here, in which case
  // bytes and length are left unwritten.
  CallbackBase_GetReal(&Checked(store)->get_key, &user, &function);
  if (function == nullptr) return false;
  return reinterpret_cast<CertStoreGetKeyFunction>(function)(store, user, bytes, length);
}

bool CertStoreInterface_X509IsTrusted(CertStoreInterface* store, X509* certificate, bool* denied) {
  CHECK_POINTER(denied);
  void* user = nullptr;
  // The slot is looked up before the switch is tested, so a store lacking this function is fatal
  // even while authentication is off.
  CertStoreX509IsTrustedFunction function =
      Slot<CertStoreX509IsTrustedFunction>(Checked(store)->x509_is_trusted, &user);
  *denied = false;
  if (!Authenticate_Enabled()) return true;
  return function(store, user, certificate, denied);
}

bool CertStoreInterface_X509IsTrustedJWS(CertStoreInterface* store, void* header, CryptAsymmetric** key,
                                         bool* denied) {
  CHECK_POINTER(key);
  CHECK_POINTER(denied);
  void* user = nullptr;
  CertStoreX509IsTrustedJWSFunction function =
      Slot<CertStoreX509IsTrustedJWSFunction>(Checked(store)->x509_is_trusted_jws, &user);
  *denied = false;
  *key = nullptr;
  // True comes with a null key in this case, so a caller must test the key before using it.
  if (!Authenticate_Enabled()) return true;
  return function(store, user, header, key, denied);
}

bool CertStoreInterface_SetAddRefCallback(CertStoreInterface* store, void* user, CertStoreAddRefFunction function) {
  return Fill(store, &store->add_ref, user, reinterpret_cast<void*>(function));
}

bool CertStoreInterface_SetReleaseCallback(CertStoreInterface* store, void* user,
                                           CertStoreReleaseFunction function) {
  return Fill(store, &store->release, user, reinterpret_cast<void*>(function));
}

bool CertStoreInterface_SetGetKeyCallback(CertStoreInterface* store, void* user, CertStoreGetKeyFunction function) {
  return Fill(store, &store->get_key, user, reinterpret_cast<void*>(function));
}

bool CertStoreInterface_SetX509IsTrustedCallback(CertStoreInterface* store, void* user,
                                                 CertStoreX509IsTrustedFunction function) {
  return Fill(store, &store->x509_is_trusted, user, reinterpret_cast<void*>(function));
}

bool CertStoreInterface_SetX509IsTrustedJWSCallback(CertStoreInterface* store, void* user,
                                                    CertStoreX509IsTrustedJWSFunction function) {
  return Fill(store, &store->x509_is_trusted_jws, user, reinterpret_cast<void*>(function));
}

bool CertStoreInterface_SetHandleReferenceCallbacks(CertStoreInterface* store, void* handle) {
  CHECK_POINTER(handle);
  // Both slots get the handle as user pointer. A store using this must not also set AddRef or
  // Release itself, as a second fill is fatal.
  return CertStoreInterface_SetAddRefCallback(store, handle, HandleAddRef) &&
         CertStoreInterface_SetReleaseCallback(store, handle, HandleRelease);
}
