// The readiness poller over epoll, with an eventfd for wake-ups.
#include "core/platform/platform-poller.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>

#include "core/core.h"

// Pairs the epoll set with the eventfd registered in it. The eventfd carries a null user pointer,
// which is how the wait tells a wake-up from a caller's descriptor, so callers must arm theirs
// with a non-null one.
struct PlatformPoller {
  int epoll = -1;
  int wake = -1;
};

namespace {

constexpr int kMaximumBatch = 64;

}  // namespace

PlatformPoller* Platform_PollerCreate() {
  const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll < 0) return nullptr;
  const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.ptr = nullptr;
  if (wake < 0 || ::epoll_ctl(epoll, EPOLL_CTL_ADD, wake, &event) != 0) {
    // The closes below may overwrite errno, and the caller is to see the error that made creation
    // fail.
    const int saved = errno;
    if (wake >= 0) ::close(wake);
    ::close(epoll);
    errno = saved;
    return nullptr;
  }
  void* memory = MEMORY_ALLOC(sizeof(PlatformPoller), kMemoryZeroFill);
  return new (memory) PlatformPoller{epoll, wake};
}

void Platform_PollerDestroy(PlatformPoller** poller) {
  CHECK_POINTER(poller);
  if (*poller == nullptr) return;
  ::close((*poller)->wake);
  ::close((*poller)->epoll);
  MEMORY_FREE(*poller);
  *poller = nullptr;
}

bool Platform_PollerArm(PlatformPoller* poller, int descriptor, void* user, bool first, unsigned interest) {
  CHECK_POINTER(poller);
  epoll_event event{};
  // Without kPollerKeep a descriptor reports once and then stays registered but silent, until it
  // is armed again with `first` false. Passing `first` for one already registered fails, as does
  // omitting it for a new one.
  event.events = (interest & kPollerKeep) != 0 ? 0u : static_cast<uint32_t>(EPOLLONESHOT);
  if ((interest & kPollerReadable) != 0) event.events |= EPOLLIN | EPOLLRDHUP;
  if ((interest & kPollerWritable) != 0) event.events |= EPOLLOUT;
  event.data.ptr = user;
  return ::epoll_ctl(poller->epoll, first ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, descriptor, &event) == 0;
}

bool Platform_PollerRemove(PlatformPoller* poller, int descriptor) {
  CHECK_POINTER(poller);
  return ::epoll_ctl(poller->epoll, EPOLL_CTL_DEL, descriptor, nullptr) == 0;
}

int Platform_PollerDescriptor(PlatformPoller* poller) {
  CHECK_POINTER(poller);
  return poller->epoll;
}

bool Platform_PollerWake(PlatformPoller* poller) {
  CHECK_POINTER(poller);
  const uint64_t one = 1;
  // EAGAIN means the counter is full, so the eventfd is readable already and the waiter wakes
  // anyway.
  return ::write(poller->wake, &one, sizeof one) == sizeof one || errno == EAGAIN;
}

int Platform_PollerWait(PlatformPoller* poller, void** users, unsigned* ready_bits, int capacity,
                        int milliseconds) {
  CHECK_POINTER(poller);
  CHECK_POINTER(users);
  CHECK_POINTER(ready_bits);
  epoll_event events[kMaximumBatch];
  // A capacity of 200 is cut to 64, the size of the stack array; descriptors left over stay ready
  // for the next call.
  const int ready = ::epoll_wait(poller->epoll, events, capacity < kMaximumBatch ? capacity : kMaximumBatch,
                                 milliseconds);
  if (ready < 0) return errno == EINTR ? 0 : -1;
  int count = 0;
  for (int i = 0; i < ready; ++i) {
    if (events[i].data.ptr == nullptr) {
      uint64_t drained;
      // The first read resets the counter and the next fails with EAGAIN, ending the loop. Left
      // undrained, the eventfd would end every later wait at once. Wake-ups are not counted, so a
      // result of 0 can mean a wake-up, a timeout or a signal.
      while (::read(poller->wake, &drained, sizeof drained) == sizeof drained) {
      }
      continue;
    }
    // A hang-up or failure ends whatever was waited for: both sides see it.
    const uint32_t bits = events[i].events;
    const bool broken = (bits & (EPOLLHUP | EPOLLERR)) != 0;
    ready_bits[count] = ((bits & (EPOLLIN | EPOLLRDHUP)) != 0 || broken ? kPollerReadable : 0) |
                        ((bits & EPOLLOUT) != 0 || broken ? kPollerWritable : 0);
    users[count++] = events[i].data.ptr;
  }
  return count;
}
