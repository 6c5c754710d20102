// First-instance tracking: whether this process is the first running instance
// of an application, and one message (a later instance's command line) carried
// from a later instance to the first.
//
// Both sides meet in a shared-memory block of 4116 bytes, a file mapped shared
// and private to the user: the processes of one user (its effective id) meet,
// never those of two users. Its name is "tarnex-instance-" + the first 30 hex
// digits of the MD5 of the application name, in the user's runtime folder
// ($XDG_RUNTIME_DIR, used only when it is a directory of the user's own with
// mode 0700); without one, in /dev/shm with the user id before the digits
// ("tarnex-instance-<uid>-<digits>"). The block is made with O_EXCL and mode
// 0600; one found at the name is used only when it is a plain file of the
// user's own with no group or other bits and one link. Anything else there
// (another user's block, a link) is neither read nor written: the acquire
// logs an ERROR naming its path and owner and answers as when the block
// cannot be set up (FoundForeignBlock tells the two apart). Layout:
//   0   12    the owner's process id as decimal text; 0 in the first byte: no
//             owner; "z" in the first byte: a later instance's probe
//   12  4     message state: 0 free, 1 being written, 2 ready
//   16  4     message length, at most 4096
//   20  4096  message bytes
// The owner word (the first four bytes) and the state word change only by
// compare-and-swap, so two starters never both own the block and two writers
// never share the slot.
//
// A later instance pokes the owner with kAppTrackPokeSignal after its probe
// and after its message, so that an owner whose loop sleeps need not poll
// the block: its handler asks for a pass, whose ReadData answers. The signal
// is ignored by default, so a process that installed no handler (or one
// that merely reuses a dead owner's id) is not disturbed.
//
// Threading: one object is used by one thread; the owner calls ReadData from
// its main loop.
#pragma once

#include <csignal>
#include <memory>
#include <string>
#include <string_view>

namespace core {

constexpr int kAppTrackPokeSignal = SIGURG;

class AppTrack {
 public:
  // Receives a message posted by a later instance.
  class Observer {
   public:
    virtual void OnData(std::string_view data) = 0;

   protected:
    ~Observer() = default;
  };

  // An unmapped tracker for the application name, without observer.
  static std::unique_ptr<AppTrack> Create(std::string_view application_name);

  // When mapped, clears the owner mark if this process owns the block (then
  // the name is also removed) and unmaps it. A later instance leaves the
  // owner's mark alone.
  virtual ~AppTrack() = default;

  // True when this process is (now) the first instance, false when a live
  // first instance owns the block. A live owner is probed ("z") and given
  // about `milliseconds` to answer; an owner whose process is gone is taken
  // over at once, also with a time of 0 or less. Also true when already
  // mapped and when the block cannot be set up or its place holds something
  // that is not this user's block (start-up is never blocked by a broken
  // shared-memory facility nor by another user; the failure is logged as
  // ERROR, and nothing is mapped).
  virtual bool AcquireWithTimeout(int milliseconds) = 0;
  // For the owner: answers a probe and hands a ready message (at most 4096
  // bytes, whatever its length field says) to the observer, then frees the
  // slot. False when the block is not mapped.
  virtual bool ReadData() = 0;
  // For a later instance: posts the first 4096 bytes of `data`, waiting for a
  // busy slot in 500 ms steps for up to 20 s ("Unable to send data to the
  // first instance" and false). False when not mapped.
  virtual bool WriteData(std::string_view data) = 0;

  const std::string& GetApplicationName() const { return application_name_; }
  void SetObserver(Observer* observer) { observer_ = observer; }
  Observer* GetObserver() const { return observer_; }
  // Whether the last acquire found the block's place held by what is not
  // this user's block (see above): it answered true without a block.
  bool FoundForeignBlock() const { return foreign_; }

 protected:
  explicit AppTrack(std::string_view application_name) : application_name_(application_name) {}

  std::string application_name_;
  Observer* observer_ = nullptr;
  bool foreign_ = false;
};

namespace impl {
// The path of the application's block for this process's user and
// environment.
std::string AppTrackBlockPath(std::string_view application_name);
}  // namespace impl

}  // namespace core
