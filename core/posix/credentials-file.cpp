// The credential-file store: one file per target holding the user name and
// the password enciphered with AES-256-GCM under a key kept apart from the
// files; files are replaced whole through a synced temporary sibling.
#include "core/desktop/credentials-internal.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/hash.h"
#include "core/files/path-fs.h"
#include "core/files/path.h"
#include "core/platform/platform-descriptor.h"
#include "core/platform/platform-file.h"
#include "core/platform/platform-thread.h"
#include "core/runtime/log.h"
#include "core/runtime/memory.h"
#include "core/text/base64.h"

namespace core::credentials {
namespace {

// Turns a target into a file name and moves its user name and password between memory and that
// file. Setting seals the password under the loaded key and then replaces the file; getting opens
// the file, splits it at the first newline and unseals the second part. Both the directory and the
// key path are shared settings behind one lock, and each operation works on copies of them. Until
// a directory has been set, storing and reading fail at once. Opening, creating and deleting
// credential files are retried with a sleep in between, so a call can block its thread for many
// seconds.
constexpr int kOpenTries = 20;
constexpr int kRetryMilliseconds = 1000;
constexpr mode_t kFileMode = S_IRUSR | S_IWUSR;
constexpr size_t kKeySize = 32;
// Twelve bytes is the nonce length OpenSSL assumes for GCM, so no call sets it; another size would
// need one in both Protect and Unprotect.
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// Tells a sealed password line from a clear-text one when a file is read.
constexpr std::string_view kProtectedMark = "enc1:";

// Guards the two strings below. It is not recursive, so code holding it must not call Directory or
// KeyFile.
std::mutex g_lock;
std::string g_directory;
constexpr const char kDefaultKeyFile[] = "~/.config/tarnex/credentials.key";
std::string g_key_file = kDefaultKeyFile;

// Returns a copy, so the file work and its sleeps run without the lock.
std::string Directory() {
  std::lock_guard guard(g_lock);
  return g_directory;
}

std::string KeyFile() {
  std::lock_guard guard(g_lock);
  return Path_Resolve(g_key_file);
}

// Hashing lets a target hold characters a file name cannot, such as a slash. The name is also
// authenticated with the password, so changing this scheme would make stored passwords unreadable
// even if the files were renamed.
std::string FileName(const std::string& target) {
  return Hash_QuickString(&kSHA1HashInterface, reinterpret_cast<const uint8_t*>(target.data()), target.size()) +
         ".cred";
}

// Only logs: a file with mode 0644 draws the warning and is still used. A missing file is passed
// over silently.
void WarnIfOpen(const std::string& path) {
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0) return;
  const unsigned bits = status.st_mode & 07777;
  if (bits != kFileMode)
    LOG_WARNING("Permissions %04o for '%s' are too open. It is recommended that your credentials are not "
                "accessible by others.",
                bits, path.c_str());
}

// Appends to the text until end of data. After a failure the text may hold a part of the file, so
// callers must check the result; the descriptor stays theirs to close.
bool ReadAll(int descriptor, std::string* text) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    text->append(buffer, static_cast<size_t>(got));
  }
}

// The key, created on first use when `create`; false for a missing or damaged key.
bool LoadKey(bool create, uint8_t (&key)[kKeySize]) {
  const std::string path = KeyFile();
  // The second round serves one case: another writer created the key between the failed open and
  // the exclusive create, so its key is read instead.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor >= 0) {
      struct stat status;
      std::string bytes;
      // A key another user made would open what is sealed with it to them.
      const bool ok = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
                      status.st_uid == ::geteuid() && ReadAll(descriptor, &bytes) && bytes.size() == kKeySize;
      ::close(descriptor);
      if (ok) std::memcpy(key, bytes.data(), kKeySize);
      if (!ok) LOG_ERROR("Credential key file is damaged (%s)", path.c_str());
      return ok;
    }
    // Only a missing key is ever created. A damaged one is left in place, since a new key could
    // not open the passwords already sealed.
    if (errno != ENOENT || !create) return false;
    Path_CreateDirectory(path.c_str(), true, nullptr);
    const int created = Platform_OpenGuarded(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    if (created < 0) {
      if (errno == EEXIST) continue;  // another writer made it first
      return false;
    }
    uint8_t fresh[kKeySize];
    // Synced before the key is used, so that no credential is sealed under a key that a crash
    // could still lose.
    const bool written = Memory_CryptFill(fresh, sizeof fresh) && Platform_WriteAll(created, fresh, sizeof fresh) &&
                         ::fsync(created) == 0;
    ::close(created);
    // A partly written key left behind would be rejected as damaged by each later load.
    if (!written) {
      ::unlink(path.c_str());
      return false;
    }
    std::memcpy(key, fresh, kKeySize);
    return true;
  }
  return false;
}

// "enc1:" + Base64(nonce, cipher text, tag), the file name as associated data.
bool Protect(std::string_view password, const std::string& file_name, std::string* line) {
  uint8_t key[kKeySize];
  if (!LoadKey(true, key)) return false;
  // An 8-byte password takes 12 + 8 + 16 = 36 bytes before Base64; an empty one takes 28.
  std::vector<uint8_t> sealed(kNonceSize + password.size() + kTagSize);
  // A fresh random nonce for each sealing: GCM loses its protection when a nonce repeats under the
  // same key.
  if (!Memory_CryptFill(sealed.data(), kNonceSize)) return false;
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  int length = 0;
  // The update with a null output feeds the file name in as associated data: it is authenticated
  // but not stored. The next update enciphers the password behind the nonce.
  bool ok = context != nullptr && EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, key, sealed.data()) == 1 &&
            EVP_EncryptUpdate(context, nullptr, &length, reinterpret_cast<const uint8_t*>(file_name.data()),
                              static_cast<int>(file_name.size())) == 1 &&
            EVP_EncryptUpdate(context, sealed.data() + kNonceSize, &length,
                              reinterpret_cast<const uint8_t*>(password.data()), static_cast<int>(password.size())) == 1;
  // The final call overwrites the length, so the tag's place is computed from the password's size
  // instead.
  ok = ok && EVP_EncryptFinal_ex(context, sealed.data() + kNonceSize + length, &length) == 1 &&
       EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, kTagSize, sealed.data() + kNonceSize + password.size()) == 1;
  EVP_CIPHER_CTX_free(context);
  OPENSSL_cleanse(key, sizeof key);
  if (ok) *line = std::string(kProtectedMark) + core::Base64::Encode(sealed, SIZE_MAX);
  return ok;
}

// Reverses Protect. Expects a line that starts with the mark, and leaves the output untouched on
// failure.
bool Unprotect(std::string_view line, const std::string& file_name, std::string* password) {
  const std::vector<uint8_t> sealed = core::Base64::Decode(line.substr(kProtectedMark.size()), false);
  // Keeps the subtraction below from wrapping around. Exactly 28 bytes is valid and means an empty
  // password.
  if (sealed.size() < kNonceSize + kTagSize) return false;
  uint8_t key[kKeySize];
  // Never creates a key here: a new one could not open this line.
  if (!LoadKey(false, key)) return false;
  const size_t text_size = sealed.size() - kNonceSize - kTagSize;
  std::string clear(text_size, '\0');
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  int length = 0;
  // A copy, because the control call takes a pointer to non-const data.
  std::vector<uint8_t> tag(sealed.end() - kTagSize, sealed.end());
  bool ok = context != nullptr && EVP_DecryptInit_ex(context, EVP_aes_256_gcm(), nullptr, key, sealed.data()) == 1 &&
            EVP_DecryptUpdate(context, nullptr, &length, reinterpret_cast<const uint8_t*>(file_name.data()),
                              static_cast<int>(file_name.size())) == 1 &&
            EVP_DecryptUpdate(context, reinterpret_cast<uint8_t*>(clear.data()), &length, sealed.data() + kNonceSize,
                              static_cast<int>(text_size)) == 1 &&
            EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1;
  // The tag is checked here. A wrong key, altered bytes or a file copied to another target's name
  // fails at this point, and until then the deciphered text is unverified.
  ok = ok && EVP_DecryptFinal_ex(context, reinterpret_cast<uint8_t*>(clear.data()) + length, &length) == 1;
  EVP_CIPHER_CTX_free(context);
  OPENSSL_cleanse(key, sizeof key);
  if (ok) password->swap(clear);
  // After a swap this wipes what the caller's string held before; after a failure, the unverified
  // text.
  OPENSSL_cleanse(clear.data(), clear.size());
  return ok;
}

// Returns a view into the given text, which must outlive it. Breaks inside the text stay.
std::string_view TrimLineBreaks(std::string_view text) {
  while (!text.empty() && (text.front() == '\r' || text.front() == '\n')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  return text;
}

// Opens the target's file for reading, retrying busy failures; -1 at once for
// a missing file.
int OpenForReading(const std::string& target, const std::string& path) {
  WarnIfOpen(path);
  for (int attempt = 1;; ++attempt) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor >= 0 || errno == ENOENT) return descriptor;
    // Leaves before sleeping again: 20 tries have 19 pauses between them, about 19 seconds in all.
    if (attempt == kOpenTries) break;
    Platform_SleepMS(kRetryMilliseconds);
    LOG_DEBUG("Retrying credential store open (%s) (%s) [Err: %d Try: %d/%d]", target.c_str(), path.c_str(), errno,
              attempt, kOpenTries);
  }
  LOG_ERROR("Failed to open credentials file (%s) (%s)", target.c_str(), path.c_str());
  return -1;
}

// Writes the whole content into a new sibling and renames it over the file.
bool ReplaceFile(const std::string& target, const std::string& path, const std::string& content) {
  WarnIfOpen(path);
  Path_CreateDirectory(path.c_str(), true, nullptr);
  for (int attempt = 1;; ++attempt) {
    // Built anew each round because mkostemp rewrites the X characters. Being in the same
    // directory keeps the rename within one file system, where it replaces the old file
    // atomically.
    std::string temporary = path + ".XXXXXX";
    const int descriptor = ::mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
    if (descriptor >= 0) {
      const bool written = Platform_WriteAll(descriptor, content.data(), content.size()) && ::fsync(descriptor) == 0;
      const bool closed = ::close(descriptor) == 0;
      // The rename comes only after write, sync and close have succeeded, so the old credential
      // survives a failure of any of them. Such a failure is not retried; only creating the
      // temporary file is.
      if (written && closed && ::rename(temporary.c_str(), path.c_str()) == 0) return true;
      ::unlink(temporary.c_str());
      return false;
    }
    if (attempt == kOpenTries) break;
    Platform_SleepMS(kRetryMilliseconds);
    LOG_DEBUG("Retrying credential store open (%s) (%s) [Err: %d Try: %d/%d]", target.c_str(), path.c_str(), errno,
              attempt, kOpenTries);
  }
  LOG_ERROR("Failed to open credentials file (%s) (%s)", target.c_str(), path.c_str());
  return false;
}

bool EraseFile(const std::string& target, const std::string& path) {
  struct stat status;
  // A file absent from the start answers false, while one that disappears during the tries counts
  // as erased.
  if (::lstat(path.c_str(), &status) != 0) return false;
  for (int attempt = 1;; ++attempt) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
    if (attempt == kOpenTries) break;
    Platform_SleepMS(kRetryMilliseconds);
  }
  LOG_ERROR("Failed to erase credentials file (%s) (%s)", target.c_str(), path.c_str());
  return false;
}

}  // namespace

void FileStore_SetDirectory(const char* directory) {
  if (directory == nullptr || *directory == '\0') return;
  std::lock_guard guard(g_lock);
  // The first directory set stays until a reset; the key file, by contrast, can be changed by each
  // call.
  if (!g_directory.empty()) return;
  g_directory = directory;
  if (g_directory.back() != '/' && g_directory.back() != '\\') g_directory += '/';
}

void FileStore_SetKeyFile(const char* path) {
  if (path == nullptr || *path == '\0') return;
  std::lock_guard guard(g_lock);
  g_key_file = path;
}

void FileStore_Reset() {
  std::lock_guard guard(g_lock);
  g_directory.clear();
  g_key_file = kDefaultKeyFile;
}

bool FileStore_Set(const std::string& target, const char* user, const char* password) {
  const std::string directory = Directory();
  if (directory.empty()) return false;
  const std::string name = FileName(target);
  const std::string path = directory + name;
  // A null user or password means erase; an empty password is stored like any other.
  if (user == nullptr || password == nullptr) return EraseFile(target, path);
  std::string line;
  if (!Protect(password, name, &line)) {
    LOG_ERROR("Unable to protect the credential (%s)", target.c_str());
    return false;
  }
  return ReplaceFile(target, path, std::string(user) + "\n" + line + "\n");
}

std::optional<PlatformCredential> FileStore_Get(const std::string& target) {
  const std::string directory = Directory();
  if (directory.empty()) return std::nullopt;
  const std::string name = FileName(target);
  const std::string path = directory + name;
  const int descriptor = OpenForReading(target, path);
  if (descriptor < 0) return std::nullopt;
  std::string content;
  const bool read = ReadAll(descriptor, &content);
  ::close(descriptor);
  // Only the first newline separates user from password, so a file without one is rejected.
  const size_t newline = content.find('\n');
  if (!read || newline == std::string::npos) return std::nullopt;
  PlatformCredential credential;
  credential.user = TrimLineBreaks(std::string_view(content).substr(0, newline));
  const std::string_view line = TrimLineBreaks(std::string_view(content).substr(newline + 1));
  if (line.substr(0, kProtectedMark.size()) == kProtectedMark) {
    if (!Unprotect(line, name, &credential.password)) {
      LOG_ERROR("Unable to read the protected credential (%s)", target.c_str());
      return std::nullopt;
    }
  } else {
    credential.password = line;  // an older file in clear text
  }
  // Wiped last, because the line is a view into this buffer.
  OPENSSL_cleanse(content.data(), content.size());
  return credential;
}

}  // namespace core::credentials
