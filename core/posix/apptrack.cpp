// First-instance tracking over a shared-memory block private to the user.
#include "core/desktop/apptrack.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/crypto/hash.h"
#include "core/platform/platform-atomic.h"
#include "core/platform/platform-error.h"
#include "core/platform/platform-info.h"
#include "core/platform/platform-thread.h"
#include "core/posix/platform-posix.h"
#include "core/runtime/log.h"

namespace core {
namespace {

constexpr size_t kOwnerSize = 12;
constexpr size_t kStateOffset = 12;
constexpr size_t kLengthOffset = 16;
constexpr size_t kMessageOffset = 20;
constexpr size_t kMessageSize = 4096;
constexpr size_t kBlockSize = kMessageOffset + kMessageSize;  // 4116
constexpr size_t kNameDigits = 30;

constexpr int32_t kStateFree = 0;
constexpr int32_t kStateWriting = 1;
constexpr int32_t kStateReady = 2;

constexpr int kProbeStepMilliseconds = 1000;
constexpr int kWriteRetryMilliseconds = 500;
constexpr int kWriteRetries = 40;

// Owner words: the first four bytes of the block read as one int32.
int32_t WordOf(const char (&bytes)[4]) {
  int32_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}
const int32_t kProbeWord = WordOf({'z', 0, 0, 0});
// Held while a new owner writes its process id; neither free, probe nor text.
const int32_t kClaimWord = WordOf({'\x01', 0, 0, 0});

// The user's runtime folder when it is a directory (not a link) of the
// effective user with mode 0700, where nobody else can make a name; else
// empty.
std::string PrivateRuntimeDirectory() {
  std::string runtime = Platform_GetEnvironmentVariable("XDG_RUNTIME_DIR");
  while (runtime.size() > 1 && runtime.back() == '/') runtime.pop_back();
  if (runtime.empty() || runtime.front() != '/' || !core::platform::IsPrivateDirectory(runtime)) return {};
  return runtime;
}

// How a block's place was found.
enum class MapResult { kMapped, kFailed, kForeign };

// What sits at the block's place is not this user's block: named, with its
// owner, and left alone.
MapResult Foreign(const std::string& path, const struct stat& status) {
  LOG_ERROR("First-instance block %s belongs to user %u (mode %o): not used", path.c_str(),
            static_cast<unsigned>(status.st_uid), static_cast<unsigned>(status.st_mode));
  return MapResult::kForeign;
}

class AppTrackImpl final : public AppTrack {
 public:
  explicit AppTrackImpl(std::string_view application_name) : AppTrack(application_name) {}
  ~AppTrackImpl() override;

  bool AcquireWithTimeout(int milliseconds) override;
  bool ReadData() override;
  bool WriteData(std::string_view data) override;

 private:
  volatile int32_t* Word(size_t offset) const {
    return reinterpret_cast<volatile int32_t*>(static_cast<char*>(mapping_) + offset);
  }
  int32_t Read(size_t offset) const { return Platform_CAS(Word(offset), 0, 0); }
  char* Bytes(size_t offset) const { return static_cast<char*>(mapping_) + offset; }
  void Flush(size_t offset, size_t length) const { msync(mapping_, offset + length, MS_ASYNC); }

  MapResult Map(const std::string& path);
  // Replaces the owner word `expected` by this process's id; false when
  // another process changed it first.
  bool Claim(int32_t expected, const std::string& name);
  // The owner word as this process writes it: its id text's first bytes.
  void OwnText(char (&text)[kOwnerSize]) const;
  // Writes this process's id text, the first word last and only in place of
  // `marker` (the claim or a probe), which another process may have replaced.
  void PublishOwner(int32_t marker);
  // The process the owner text names; 0 when it names none.
  pid_t OwnerPid() const;
  // Whether the owner word names a process that no longer exists.
  bool OwnerIsGone() const;
  // Tells a sleeping owner that a probe or a message waits.
  static void Poke(pid_t owner);

  std::string block_name_;  // the block's path, set only while this process owns it
  void* mapping_ = nullptr;
};

AppTrackImpl::~AppTrackImpl() {
  if (mapping_ == nullptr) return;
  if (!block_name_.empty()) {
    for (int32_t word = Read(0); Platform_CAS(Word(0), 0, word) != word; word = Read(0)) {
    }
    Flush(0, kOwnerSize);
    unlink(block_name_.c_str());
  }
  munmap(mapping_, kBlockSize);
}

void AppTrackImpl::OwnText(char (&text)[kOwnerSize]) const {
  std::memset(text, 0, sizeof text);
  std::snprintf(text, sizeof text, "%d", static_cast<int>(getpid()));
}

void AppTrackImpl::PublishOwner(int32_t marker) {
  char text[kOwnerSize];
  OwnText(text);
  std::memcpy(Bytes(sizeof(int32_t)), text + sizeof(int32_t), kOwnerSize - sizeof(int32_t));
  int32_t first;
  std::memcpy(&first, text, sizeof first);
  Platform_CAS(Word(0), first, marker);
  Flush(0, kOwnerSize);
}

bool AppTrackImpl::Claim(int32_t expected, const std::string& name) {
  if (Platform_CAS(Word(0), kClaimWord, expected) != expected) return false;
  // A probe may already have replaced the claim: the next ReadData answers it.
  PublishOwner(kClaimWord);
  block_name_ = name;
  return true;
}

pid_t AppTrackImpl::OwnerPid() const {
  char text[kOwnerSize + 1] = {};
  std::memcpy(text, Bytes(0), kOwnerSize);
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || pid <= 0) return 0;
  return static_cast<pid_t>(pid);
}

bool AppTrackImpl::OwnerIsGone() const {
  const pid_t pid = OwnerPid();
  return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH;
}

void AppTrackImpl::Poke(pid_t owner) {
  if (owner > 0 && owner != getpid()) kill(owner, kAppTrackPokeSignal);
}

MapResult AppTrackImpl::Map(const std::string& path) {
  // Made here with O_EXCL, or already there: then used only when it is this
  // user's own plain file that nobody else may open. /dev/shm lets any user
  // make any name, so what is found there proves nothing by its name.
  int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  const bool created = descriptor >= 0;
  if (!created && errno == EEXIST) descriptor = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat status = {};
  if (descriptor < 0) {
    const int error = errno;
    if (lstat(path.c_str(), &status) == 0 && (status.st_uid != geteuid() || !S_ISREG(status.st_mode)))
      return Foreign(path, status);
    LOG_ERROR("Unable to open shared memory object %s [LE: %d]", path.c_str(), error);
    return MapResult::kFailed;
  }
  if (created) {
    // The creation mode is set on the descriptor, whatever the file-creation mask.
    fchmod(descriptor, S_IRUSR | S_IWUSR);
  } else if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid() ||
             (status.st_mode & 077) != 0 || status.st_nlink != 1) {
    close(descriptor);
    return Foreign(path, status);
  }
  if (ftruncate(descriptor, kBlockSize) != 0 && errno != EINVAL) {
    LOG_ERROR("Unable to write file %s [LE: %d]", path.c_str(), Platform_GetLastError());
    close(descriptor);
    if (created) unlink(path.c_str());
    return MapResult::kFailed;
  }
  void* mapping = mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
  close(descriptor);
  if (mapping == MAP_FAILED) {
    LOG_ERROR("Unable to map file %s [LE: %d]", path.c_str(), Platform_GetLastError());
    if (created) unlink(path.c_str());
    return MapResult::kFailed;
  }
  mapping_ = mapping;
  return MapResult::kMapped;
}

bool AppTrackImpl::AcquireWithTimeout(int milliseconds) {
  if (mapping_ != nullptr) return true;
  if (application_name_.empty()) {
    LOG_ERROR("App name is not specified");
    return true;
  }
  const std::string name = impl::AppTrackBlockPath(application_name_);
  foreign_ = false;
  switch (Map(name)) {
    case MapResult::kMapped:
      break;
    case MapResult::kForeign:
      foreign_ = true;
      return true;
    case MapResult::kFailed:
      return true;
  }

  int32_t word = Read(0);
  if (word == 0) {
    if (Claim(0, name)) return true;
    word = Read(0);
  }
  if (word != kProbeWord && word != kClaimWord && OwnerIsGone() && Claim(word, name)) return true;
  if (milliseconds <= 0) return false;

  const pid_t owner = OwnerPid();
  if (word != kProbeWord && Platform_CAS(Word(0), kProbeWord, word) != word) return false;
  Flush(0, 1);
  Poke(owner);
  for (int left = milliseconds;; left -= kProbeStepMilliseconds) {
    Platform_SleepMS(kProbeStepMilliseconds);
    if (Read(0) != kProbeWord) return false;  // the owner answered
    if (left <= kProbeStepMilliseconds) break;
  }
  // Nobody answered: the owner is gone. Another prober may take it first.
  return Claim(kProbeWord, name);
}

bool AppTrackImpl::ReadData() {
  if (mapping_ == nullptr) return false;
  if (!block_name_.empty() && Read(0) == kProbeWord) PublishOwner(kProbeWord);
  if (Read(kStateOffset) == kStateReady) {
    const int32_t length = std::clamp<int32_t>(Read(kLengthOffset), 0, static_cast<int32_t>(kMessageSize));
    const std::string message(Bytes(kMessageOffset), static_cast<size_t>(length));
    if (observer_ != nullptr) observer_->OnData(message);
    std::memset(Bytes(kLengthOffset), 0, kBlockSize - kLengthOffset);
    Platform_CAS(Word(kStateOffset), kStateFree, kStateReady);
    Flush(kStateOffset, kBlockSize - kStateOffset);
  }
  return true;
}

bool AppTrackImpl::WriteData(std::string_view data) {
  if (mapping_ == nullptr) return false;
  bool claimed = false;
  for (int attempt = 0; attempt <= kWriteRetries; ++attempt) {
    if (attempt > 0) Platform_SleepMS(kWriteRetryMilliseconds);
    if (Platform_CAS(Word(kStateOffset), kStateWriting, kStateFree) == kStateFree) {
      claimed = true;
      break;
    }
  }
  if (!claimed) {
    LOG_ERROR("Unable to send data to the first instance");
    return false;
  }
  const size_t length = std::min(data.size(), kMessageSize);
  std::memcpy(Bytes(kMessageOffset), data.data(), length);
  Platform_CAS(Word(kLengthOffset), static_cast<int32_t>(length), Read(kLengthOffset));
  const bool published = Platform_CAS(Word(kStateOffset), kStateReady, kStateWriting) == kStateWriting;
  Flush(kStateOffset, kBlockSize - kStateOffset);
  if (published) Poke(OwnerPid());
  return published;
}

}  // namespace

std::unique_ptr<AppTrack> AppTrack::Create(std::string_view application_name) {
  return std::make_unique<AppTrackImpl>(application_name);
}

std::string impl::AppTrackBlockPath(std::string_view application_name) {
  const std::string digest = Hash_QuickString(
      &kMD5HashInterface, reinterpret_cast<const uint8_t*>(application_name.data()), application_name.size(), kNameDigits);
  const std::string runtime = PrivateRuntimeDirectory();
  if (!runtime.empty()) return runtime + "/tarnex-instance-" + digest;
  return "/dev/shm/tarnex-instance-" + std::to_string(geteuid()) + "-" + digest;
}

}  // namespace core
