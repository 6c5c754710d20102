// The digest gate every Process starts with: the program file hashed one
// HashFile block per step on the handle's own thread.
#include "core/process/process-digest-gate.h"

#include "core/crypto/hash.h"
#include "core/crypto/hashfile.h"

namespace {

struct DigestCheck {
  HashFile* hasher = nullptr;
  bool finished = false;
  bool success = false;
};

void OnComplete(HashFile*, void* user, bool success) {
  auto* check = static_cast<DigestCheck*>(user);
  check->finished = true;
  check->success = success;
}

void* Start(const char* path, const char* algorithm) {
  const HashInterface* hash_interface = Hash_InterfaceFromName(algorithm);
  if (hash_interface == nullptr) return nullptr;
  auto* check = new DigestCheck;
  check->hasher = HashFile_Create();
  HashFile_SetInterface(check->hasher, hash_interface);
  HashFile_SetPath(check->hasher, path);
  HashFile_SetCompleteCallback(check->hasher, check, OnComplete);
  // A file that cannot be opened completes (unsuccessfully) inside the start.
  HashFile_Start(check->hasher);
  return check;
}

bool Step(void* opaque) {
  auto* check = static_cast<DigestCheck*>(opaque);
  if (!check->finished) HashFile_Process(check->hasher);
  return check->finished;
}

bool Result(void* opaque, std::string* digest) {
  auto* check = static_cast<DigestCheck*>(opaque);
  const bool success = check->finished && check->success;
  if (success && digest != nullptr) *digest = HashFile_GetString(check->hasher);
  HashFile_Release(&check->hasher);
  delete check;
  return success;
}

}  // namespace

const ProcessGate kProcessHashFileGate = {Start, Step, Result};
